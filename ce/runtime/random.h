// The device C library's pseudo-random generator: RAND_MAX 32767, one seed
// per thread starting at 1, so a sequence drawn after DeviceSrand in one
// thread is not disturbed by draws in other threads.
#pragma once

#define CE_RAND_MAX 32767

namespace ce {

int DeviceRand();
void DeviceSrand(unsigned seed);

} // namespace ce
