// A pause that lasts as long as it says.
#pragma once

namespace dorn {

// Blocks for `us` microseconds of the monotonic clock. A signal does not cut
// it short: the sleep is resumed to the deadline taken before it began.
void pause_us(long us);

}  // namespace dorn
