// Built by the compile checks only: dropping a step's result must not build,
// so a failed write can never be ignored by accident. With KEEP_RESULT the
// same code uses the result and must build, which shows the failure comes
// from the dropped result and nothing else.
#include "computerease/writer/writer_session.h"

namespace mavrel::computerease {

Result writeOne(WriterSession& s, const Expected<std::string>& statement) {
#ifdef KEEP_RESULT
  if (auto failed = s.run("icpo", statement); failed.failed()) return failed.result();
#else
  s.run("icpo", statement);
#endif
  return s.task().NewSuccess();
}

}  // namespace mavrel::computerease
