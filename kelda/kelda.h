/* libkelda: timing markers around the gateway's timed initialisations. */
#ifndef KELDA_H
#define KELDA_H

#ifdef __cplusplus
extern "C" {
#endif

/* `file` names the source file ("dorn_sys", "dorn_common"), `function` the
 * timed function, `line` a source line. Neither call fails or blocks. */
void log_dorn_init_msg(const char *file, const char *function, int line);
void log_dorn_done_msg(const char *file, const char *function, int line);

#ifdef __cplusplus
}
#endif

#endif
