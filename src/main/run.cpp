#include "main/run.h"

#include "main/identity.h"
#include "main/log.h"
#include "pslh/version.h"
#include "rulk/k8s_flag.h"

namespace preflight {

void checkRun() {
  initBase();
  // Both conditions are always evaluated, so that the log shows both findings.
  bool k8s = IsK8s();
  bool pslh = IsPslh();
  if (!k8s && !pslh) {
    log("检查通过，可以启动");
    return;
  }
  std::string failure = expand("检查失败，不用启动 %v %v", {k8s, pslh});
  log(failure);
}

}  // namespace preflight
