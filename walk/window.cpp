// SPDX-License-Identifier: MIT
#include "walk/window.h"

#include "app/console_window.h"
#include "platform/folders.h"
#include "platform/platform.h"
#include "walk/listing.h"

namespace ombrix::walk {

void keep_window_open() {
  // Returns before the prompt is written, so a run that does not wait has no extra text in its
  // output.
  if (!platform::console_closes_with_process(platform::console_situation())) return;
  // The leading newline sets the prompt apart from the run's own lines.
  platform::write_for_reader(platform::Stream::out, "\n" + std::string(kPressAnyKey));
  platform::wait_for_key_press();
}

}  // namespace ombrix::walk
