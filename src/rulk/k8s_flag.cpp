/*
 * Treats any error from statPath as no flag, and logs the finding either way.
 */
#include "rulk/k8s_flag.h"

#include "base/file.h"
#include "base/log.h"

namespace preflight {

bool IsK8s(const std::string& flagPath) {
  if (Error err = statPath(flagPath)) {
    log("[rulk] %v not exist, err: %v", {flagPath, err});
    return false;
  }
  log("[rulk] %v exist", {flagPath});
  return true;
}

}  // namespace preflight
