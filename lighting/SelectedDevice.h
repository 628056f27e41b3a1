#pragma once
// The device the user works on in the window: what an apply goes to when the
// sync box is not ticked, and what the stored SyncStatus mask is built from.

namespace ovra {

enum class SelectedDevice { None, Headset, Microphone };

}  // namespace ovra
