// SPDX-License-Identifier: MIT
// What publishing an output is on every system.
#include "output/output.h"

namespace ombrix::output {

Published OutputFile::close_in_place() {
  Published closed;
  closed.error = file_.close();
  if (!closed.error.empty()) {
    closed.outcome = Published::Outcome::failed;
    closed.operation = "close";
  }
  stage_ = Stage::finished;
  return closed;
}

}  // namespace ombrix::output
