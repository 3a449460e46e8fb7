// Data objects the library has always exported for its clients' use; no
// operation of the library reads or writes them.
#include "api.h"

uint32_t platform_t;
uint32_t ePortStatus;
unsigned char PACKED[36];
unsigned char dump_lease_info[48];
