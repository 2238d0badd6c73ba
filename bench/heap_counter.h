// Counts the heap bytes a benchmark holds, through the global operator new.
#pragma once

#include <cstddef>

namespace bench {

// Starts a measurement: the peak is reset to what is live now.
void ResetPeak();
// Largest number of live heap bytes since ResetPeak(), minus the live bytes at that moment.
std::size_t PeakSinceReset();

}  // namespace bench
