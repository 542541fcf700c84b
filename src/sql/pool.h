#pragma once
// The connection pool behind every `DB`: connections are opened on demand,
// reused most-recently-used first, and closed by a cleaner thread once they
// have been idle for longer than the configured limit.
#include <chrono>
#include <functional>
#include <memory>

#include "sql/driver.h"

namespace mavrel::sql {

class Pool : public DB {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // `now` replaces the clock that measures idle times (tests); null = steady clock.
  explicit Pool(driver::Connector connect, Now now = nullptr);
  ~Pool() override;

  Expected<std::unique_ptr<Rows>> query(std::string_view sql) override;
  Expected<int64_t> exec(std::string_view sql) override;
  void setConnMaxIdleTime(Duration d) override;
  int openConnections() const override;
  void close() override;
  Expected<std::unique_ptr<Transaction>> beginRollbackOnly() override;

  int idleConnections() const;
  // Closes the idle connections that are past the idle limit. The cleaner
  // thread calls it periodically; tests call it after moving their clock.
  void closeIdleExpired();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace mavrel::sql
