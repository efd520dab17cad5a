// The seven drivers of bench-client, one a file; each reads its own options
// and returns the process's exit status.
#pragma once

#include "arguments.hpp"

namespace bench {

int runWait(const Arguments& args);
int runSeq(const Arguments& args);
int runIdle(const Arguments& args);
int runListen(const Arguments& args);
int runUpload(const Arguments& args);
int runQueue(const Arguments& args);
int runSoak(const Arguments& args);

}  // namespace bench
