#include "main/run.h"

#include "agent_proxy/report.h"
#include "base/log.h"
#include "main/caller.h"
#include "main/confine.h"
#include "main/identity.h"
#include "pslh/version.h"
#include "rulk/k8s_flag.h"

namespace preflight {

void checkRun(char** argv) {
  initBase();
  // Both conditions are always evaluated, so that the log shows both findings.
  bool k8s = IsK8s();
  bool pslh = IsPslh();
  if (!k8s && !pslh) {
    log(kPassVerdict);
    return;
  }
  std::string failure = expand(kFailVerdict, {k8s, pslh});
  // Signed while the key is at hand, then no copy of it is left: an answer
  // that took the confined run over would find nothing secret to send.
  std::string report = reportText(failure, {deviceSn, deviceRkey});
  forgetReadKey();
  // Every file has been read, and the zone the log stamps in is loaded:
  // whatever answers on the agent's port meets a process that can do no
  // more than the exchange and its log lines.
  loadLogZone();
  // TMPDIR and TZ have done their part: nothing of the caller's environment
  // or arguments (a token, say) is left to be sent.
  forgetCaller(argv);
  closeInherited();
  // A step the kernel refuses (no seccomp, no Landlock, no change of user)
  // is skipped in silence: the run reports all the same, and its lines are
  // those of a confined run.
  confine();
  // One report, never retried: a failed exchange only shows in the log.
  Answer answer = postReport(report);
  // Made in the answer's own storage: an answer of megabytes is held once.
  logAround("发送服务端结束。data: %v, err: %v", std::move(answer.body), {answer.err});
  // As a value: the text is already expanded and must not be read as a template.
  log("%v", {failure});
}

}  // namespace preflight
