// Inside the system parameters: what GetSystemMetrics answers from the user's mouse settings.
#pragma once

namespace platform::system_params {

// 1 when the user's mouse buttons are swapped, else 0.
int SwapButtonsMetric();

} // namespace platform::system_params
