// The LED class of the simulated gateway: /sys/class/leds/<name>/ for every
// LED of the library, each with its attribute files (empty, plain files:
// what the library writes is what a reader finds).
#include <fcntl.h>
#include <sys/stat.h>

#include "gateway_facts.h"
#include "shim.h"

extern "C" int dornsim_led_class_create(const char *root) {
    using namespace shim;
    char dir[kPath];
    if (!join(dir, sizeof dir, root, dorn::facts::kLedClass)) return -1;
    int status = 0;
    for (const char *led : dorn::facts::kLedNames) {
        char led_dir[kPath];
        if (!join(led_dir, sizeof led_dir, dir, led)) return -1;
        if (REAL(mkdir)(led_dir, 0755) != 0 && errno != EEXIST) status = -1;
        for (const char *attr : dorn::facts::kLedAttributes) {
            char file[kPath];
            if (!join(file, sizeof file, led_dir, "/", attr) || !put_file(file, "", 0, false)) status = -1;
        }
    }
    return status;
}
