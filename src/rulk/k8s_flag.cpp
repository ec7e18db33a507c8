#include "rulk/k8s_flag.h"

#include "base/file.h"
#include "base/log.h"

namespace preflight {

bool IsK8s(const std::string& flagPath) {
  if (Error err = statPath(flagPath)) {
    log(kFlagAbsentLine, {flagPath, err});
    return false;
  }
  log(kFlagPresentLine, {flagPath});
  return true;
}

}  // namespace preflight
