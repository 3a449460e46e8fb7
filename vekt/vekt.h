/* libvekt: kernel-module loading and the gateway's interface list. */
#ifndef VEKT_H
#define VEKT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Entry of the circular interface list. Callers read only the fields at
 * the fixed offsets below; the rest belongs to libvekt. */
#define VEKT_IF_NAME_OFFSET 2048
#define VEKT_IF_TYPE_OFFSET 12288
#define VEKT_IF_FLAG_OFFSET 16384
#define VEKT_IF_LINK_OFFSET 22528
#define VEKT_IF_ENTRY_SIZE  (VEKT_IF_LINK_OFFSET + 8)

typedef struct VektIfEntry VektIfEntry;
/* Points to the head (sentinel) entry. Each link field holds the address of
 * the next entry's link field; the walk ends back at the head. */
typedef VektIfEntry *VektIfList;

/* 0 when loaded (also when it was loaded already), else a negative errno
 * value. `name` is bare or ends in ".ko"; `options` may be NULL. The file is
 * the one the running kernel's modules.dep names ('-' and '_' alike), else
 * <name>.ko directly in a directory of /lib/modules. */
int vekt_insmod(const char *name, const char *options);
/* 0 when removed, else a negative errno value. `flags` is always 0. Removes
 * by the kernel's name: '-' in `name` is taken as '_'. */
int vekt_rmmod(const char *name, int flags);
/* *list must be NULL; a and b are always 0. 0: *list is the list, read
 * from the port list file (see vekt/README.md). */
int vekt_getInterfaceList(VektIfList *list, int a, int b);
/* Releases the list; accepts a handle that is still NULL. */
int vekt_deleteInterfaceList(VektIfList *list);

#ifdef __cplusplus
}
#endif

#endif
