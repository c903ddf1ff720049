// Test-only: the stand-in's databases in the device root (the registry and
// the file attributes) commit without waiting for storage from now on, for
// devices whose root is in memory anyway (fuzz targets, benchmarks). What is
// committed is seen at once by every process of the root, as before; only a
// crash of the host may lose it. Connections opened before the call keep
// their mode. The product never calls it: its stores stay durable.
#pragma once

namespace ce {

namespace testing {
void UseVolatileStores();
} // namespace testing

// Whether UseVolatileStores was called in this process.
bool VolatileStores();

} // namespace ce
