// The libvekt interface list (built from the vekt.iflist setting, laid out
// as libvekt lays it out) and the libkelda timing markers.
#include "kelda.h"
#include "../interpose/shim.h"
#include "vekt.h"

namespace shim {

namespace {

// Builds and frees a circular list whose links point at the link field inside the next entry, not
// at the entry's start, so build_list and free_list convert with VEKT_IF_LINK_OFFSET. vekt_list
// hands the head to the caller as a handle, and vekt_list_free takes the same handle back and
// clears it. With the model on, both record an event once the work is done. kelda_mark stands
// apart: it records a marker, or passes it on to the next library.
char *entry_new() { return static_cast<char *>(calloc(1, VEKT_IF_ENTRY_SIZE)); }

char **link_of(char *entry) { return reinterpret_cast<char **>(entry + VEKT_IF_LINK_OFFSET); }

// The head and one entry per "NAME TYPE FLAG" of `entries`, circularly linked.
char *build_list(const char *entries) {
    char *head = entry_new();
    if (head == nullptr) return nullptr;
    char **tail = link_of(head);
    *tail = reinterpret_cast<char *>(tail);
    // strtok_r writes terminators into its input, so it works on a copy and leaves the caller's
    // text whole.
    Buf copy;
    copy.add(entries);
    char *save = nullptr;
    for (char *item = strtok_r(const_cast<char *>(copy.c_str()), ";", &save); item != nullptr;
         item = strtok_r(nullptr, ";", &save)) {
        char *tok[kMaxTok];
        const int n = tokenize(item, tok);
        if (n == 0) continue;
        char *e = entry_new();
        // The ring is closed again after each append, so stopping here still returns a complete,
        // shorter list.
        if (e == nullptr) break;
        copy_text(e + VEKT_IF_NAME_OFFSET, VEKT_IF_TYPE_OFFSET - VEKT_IF_NAME_OFFSET, tok[0]);
        copy_text(e + VEKT_IF_TYPE_OFFSET, VEKT_IF_FLAG_OFFSET - VEKT_IF_TYPE_OFFSET, n > 1 ? tok[1] : "");
        copy_text(e + VEKT_IF_FLAG_OFFSET, VEKT_IF_LINK_OFFSET - VEKT_IF_FLAG_OFFSET, n > 2 ? tok[2] : "");
        *tail = reinterpret_cast<char *>(link_of(e));
        tail = link_of(e);
        *tail = reinterpret_cast<char *>(link_of(head));
    }
    return head;
}

void free_list(char *head) {
    char *link = *link_of(head);
    while (link != reinterpret_cast<char *>(link_of(head))) {
        char *entry = link - VEKT_IF_LINK_OFFSET;
        // The next link lives inside the entry, so it must be read before the entry is freed.
        link = *reinterpret_cast<char **>(link);
        free(entry);
    }
    free(head);
}

// Out of line: an event's buffers are not to sit under the model's frames.
__attribute__((noinline)) void list_event(const Ctx &c, Kind kind, long result, const char *what) {
    Event e(c, kind);
    if (what != nullptr) e.f(what);
    else e.num(result);
    e.emit();
}

}  // namespace

int vekt_list(VektIfList *list) {
    Ctx c;
    if (list == nullptr) return with_errno(-EINVAL, c.saved_errno);
    long result = 0;
    // The setting's first 8191 bytes; on the heap, as the list is.
    constexpr size_t kEntries = 8192;
    char *entries = static_cast<char *>(calloc(1, kEntries));
    if (entries == nullptr) result = -ENOMEM;
    if (c.on && result == 0) {
        if (!setting_long(c, "vekt.iflist.result", &result)) result = 0;
        if (result == 0) (void)setting(c, "vekt.iflist", entries, kEntries);
    }
    if (result == 0) {
        char *head = build_list(entries);
        if (head == nullptr)
            result = -ENOMEM;
        else
            *list = reinterpret_cast<VektIfList>(head);
    }
    free(entries);
    if (c.on) list_event(c, Kind::kIflist, result, nullptr);
    return with_errno(static_cast<int>(result), c.saved_errno);
}

int vekt_list_free(VektIfList *list) {
    Ctx c;
    // Noted before *list is cleared, because the event below still has to tell the two cases
    // apart. A second call with the same handle finds null and frees nothing.
    const bool null = list == nullptr || *list == nullptr;
    if (!null) {
        free_list(reinterpret_cast<char *>(*list));
        *list = nullptr;
    }
    if (c.on) list_event(c, Kind::kIffree, 0, null ? "null" : "list");
    return with_errno(0, c.saved_errno);
}

void kelda_mark(const char *what, const char *file, const char *function, int line) {
    Ctx c;
    if (!c.on) {
        using Mark = void(const char *, const char *, int);
        Mark *next = reinterpret_cast<Mark *>(
            dlsym(RTLD_NEXT, strcmp(what, "init") == 0 ? "log_dorn_init_msg" : "log_dorn_done_msg"));
        // dlsym may change errno, so the caller's value is put back before the real function runs.
        errno = c.saved_errno;
        if (next != nullptr) next(file, function, line);
        return;
    }
    Event(c, Kind::kKelda).f(what).f(file).f(function).num(line).emit();
    errno = c.saved_errno;
}

}  // namespace shim
