#include "sql/pool.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace mavrel::sql {

struct Pool::State {
  driver::Connector connect;
  Now now;

  mutable std::mutex mu;
  struct Idle {
    std::unique_ptr<driver::Conn> conn;
    Clock::time_point since;
  };
  std::vector<Idle> idle;  // most recently returned last
  int open = 0;            // idle plus in use
  Duration maxIdle{0};     // 0: no limit
  bool closed = false;

  std::condition_variable cleanerWake;
  std::thread cleaner;
  bool stopCleaner = false;

  // Moves the expired idle connections into `out`; the caller closes them
  // after releasing the lock, as closing may wait on the network.
  void takeExpiredLocked(std::vector<std::unique_ptr<driver::Conn>>& out) {
    if (maxIdle <= Duration::zero() || idle.empty()) return;
    auto limit = now() - maxIdle;
    std::vector<Idle> keep;
    for (auto& e : idle) {
      if (e.since < limit) {
        out.push_back(std::move(e.conn));
        --open;
      } else {
        keep.push_back(std::move(e));
      }
    }
    idle = std::move(keep);
  }

  void release(std::unique_ptr<driver::Conn> conn) {
    std::unique_lock lock(mu);
    if (closed || conn->broken()) {
      --open;
      lock.unlock();
      conn.reset();
      return;
    }
    idle.push_back({std::move(conn), now()});
  }
};

namespace {

// A connection borrowed from the pool, returned when the lease ends.
class Lease {
 public:
  Lease(std::shared_ptr<Pool::State> pool, std::unique_ptr<driver::Conn> conn)
      : pool_(std::move(pool)), conn_(std::move(conn)) {}
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&&) = delete;
  ~Lease() {
    if (conn_) pool_->release(std::move(conn_));
  }
  driver::Conn& conn() { return *conn_; }

 private:
  std::shared_ptr<Pool::State> pool_;
  std::unique_ptr<driver::Conn> conn_;
};

// Rows that keep their connection borrowed until they are destroyed.
class PooledRows : public Rows {
 public:
  PooledRows(Lease lease, std::unique_ptr<Rows> inner) : lease_(std::move(lease)), inner_(std::move(inner)) {}
  const std::vector<Column>& columns() const override { return inner_->columns(); }
  Expected<bool> next() override { return inner_->next(); }
  const std::vector<Value>& row() const override { return inner_->row(); }

 private:
  Lease lease_;                   // declared first: released after the rows are gone
  std::unique_ptr<Rows> inner_;
};

Expected<Lease> acquire(const std::shared_ptr<Pool::State>& s) {
  std::vector<std::unique_ptr<driver::Conn>> expired;
  {
    std::lock_guard lock(s->mu);
    if (s->closed) return Error::msg("sql: database is closed");
    s->takeExpiredLocked(expired);
    if (!s->idle.empty()) {
      auto conn = std::move(s->idle.back().conn);
      s->idle.pop_back();
      return Lease(s, std::move(conn));
    }
    ++s->open;  // counted while connecting, so concurrent callers see it
  }
  expired.clear();
  auto conn = s->connect();
  if (!conn) {
    std::lock_guard lock(s->mu);
    --s->open;
    return conn.error();
  }
  return Lease(s, std::move(*conn));
}

// The one connection of a rollback-only run. Rows it hands out use the
// connection directly: they must be gone before the rollback.
class HeldTransaction : public Transaction {
 public:
  explicit HeldTransaction(Lease lease) : lease_(std::move(lease)) {}
  ~HeldTransaction() override {
    if (!ended_) static_cast<void>(rollback());  // nobody is left to hear of a failure; the connection closes then
  }

  Expected<std::unique_ptr<Rows>> query(std::string_view sql) override {
    if (ended_) return Error::msg("sql: the transaction has ended");
    return lease_.conn().query(sql);
  }
  Expected<int64_t> exec(std::string_view sql) override {
    if (ended_) return Error::msg("sql: the transaction has ended");
    return lease_.conn().exec(sql);
  }
  void setConnMaxIdleTime(Duration) override {}
  int openConnections() const override { return ended_ ? 0 : 1; }
  void close() override {}

  Error rollback() override {
    if (ended_) return {};
    ended_ = true;
    Error e = lease_.conn().rollback();
    Lease returned = std::move(lease_);  // back to the pool, or closed when the rollback left it broken
    return e;
  }

 private:
  Lease lease_;
  bool ended_ = false;
};

}  // namespace

Expected<std::unique_ptr<Transaction>> Pool::beginRollbackOnly() {
  auto lease = acquire(state_);
  if (!lease) return lease.error();
  if (Error e = lease->conn().beginTransaction(); e.failed()) return e;
  return std::unique_ptr<Transaction>(std::make_unique<HeldTransaction>(std::move(*lease)));
}

Pool::Pool(driver::Connector connect, Now now) : state_(std::make_shared<State>()) {
  state_->connect = std::move(connect);
  state_->now = now ? std::move(now) : Now([] { return Clock::now(); });
}

Pool::~Pool() { close(); }

Expected<std::unique_ptr<Rows>> Pool::query(std::string_view sql) {
  auto lease = acquire(state_);
  if (!lease) return lease.error();
  auto rows = lease->conn().query(sql);
  if (!rows) return rows.error();  // the lease ends here and returns the connection
  return std::unique_ptr<Rows>(std::make_unique<PooledRows>(std::move(*lease), std::move(*rows)));
}

Expected<int64_t> Pool::exec(std::string_view sql) {
  auto lease = acquire(state_);
  if (!lease) return lease.error();
  return lease->conn().exec(sql);
}

void Pool::setConnMaxIdleTime(Duration d) {
  std::lock_guard lock(state_->mu);
  state_->maxIdle = d;
  if (d <= Duration::zero() || state_->closed || state_->cleaner.joinable()) {
    state_->cleanerWake.notify_all();
    return;
  }
  // One cleaner per pool, stopped and joined by close(). It checks at the
  // idle limit's pace, but at least once a second is too often to matter.
  state_->cleaner = std::thread([s = state_] {
    std::unique_lock lock(s->mu);
    while (!s->stopCleaner) {
      Duration every = std::max<Duration>(s->maxIdle, std::chrono::seconds(1));
      if (s->maxIdle <= Duration::zero()) every = std::chrono::hours(1);
      s->cleanerWake.wait_for(lock, every, [&] { return s->stopCleaner; });
      if (s->stopCleaner) break;
      std::vector<std::unique_ptr<driver::Conn>> expired;
      s->takeExpiredLocked(expired);
      lock.unlock();
      expired.clear();
      lock.lock();
    }
  });
}

int Pool::openConnections() const {
  std::lock_guard lock(state_->mu);
  return state_->open;
}

int Pool::idleConnections() const {
  std::lock_guard lock(state_->mu);
  return static_cast<int>(state_->idle.size());
}

void Pool::closeIdleExpired() {
  std::vector<std::unique_ptr<driver::Conn>> expired;
  {
    std::lock_guard lock(state_->mu);
    state_->takeExpiredLocked(expired);
  }
  expired.clear();  // closed outside the lock
}

void Pool::close() {
  std::thread cleaner;
  std::vector<State::Idle> idle;
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    state_->stopCleaner = true;
    state_->open -= static_cast<int>(state_->idle.size());
    idle = std::move(state_->idle);
    state_->idle.clear();
    cleaner = std::move(state_->cleaner);
  }
  state_->cleanerWake.notify_all();
  if (cleaner.joinable()) cleaner.join();
  idle.clear();
}

}  // namespace mavrel::sql
