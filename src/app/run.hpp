#pragma once

namespace zent {

// Starts the application and returns its exit status when the window has closed.
int run(int argc, char** argv);

}  // namespace zent
