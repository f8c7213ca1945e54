// Cold start to the first painted welcome frame, as a ratio to a minimal Qt
// Widgets window started the same way in the same run. Each start is a fresh
// process (this executable again, in a child mode) on the offscreen platform
// with an empty configuration folder; the time runs from just before the
// process is spawned to the end of the first paint of the watched widget.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "app/shell/launch.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view child_flag = "--child=";

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Reports on stdout the time from the parent's spawn to the end of the first
// paint of the widget named `watched`, then quits.
class FirstPaint : public QObject {
 public:
  FirstPaint(QString watched, std::int64_t spawned_ns) : watched_(std::move(watched)), spawned_ns_(spawned_ns) {}

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (!reported_ && event->type() == QEvent::Paint && object->objectName() == watched_) {
      reported_ = true;
      // Queued: runs once the paint (and the frame it belongs to) is done.
      QTimer::singleShot(0, [spawned = spawned_ns_] {
        std::printf("%lld\n", static_cast<long long>(now_ns() - spawned));
        std::fflush(stdout);
        QCoreApplication::exit(0);
      });
    }
    return false;
  }

 private:
  QString watched_;
  std::int64_t spawned_ns_;
  bool reported_ = false;
};

int run_child(std::string_view mode) {
  const std::int64_t spawned = std::atoll(std::getenv("KEST_BENCH_SPAWNED_NS"));
  int argc = 1;
  char name[] = "bench_app_start";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  FirstPaint watcher(mode == "kest" ? "welcome" : "minimal", spawned);
  application.installEventFilter(&watcher);
  if (mode == "kest") {
    kest::app::launch();
  } else {
    auto* window = new QLabel("Kest");
    window->setObjectName("minimal");
    window->resize(1180, 760);
    window->show();
  }
  return QApplication::exec();
}

// Starts this executable in `mode`; the child's reported time in ns, or -1.
std::int64_t start_child(const char* mode, const std::string& config_dir) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);

  std::vector<std::string> env_text = {"QT_QPA_PLATFORM=offscreen", "KEST_CONFIG_DIR=" + config_dir};
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    if (!text.starts_with("QT_QPA_PLATFORM=") && !text.starts_with("KEST_")) env_text.emplace_back(text);
  }
  std::string self = "/proc/self/exe";
  std::string flag = std::string(child_flag) + mode;
  const std::int64_t spawned = now_ns();
  env_text.push_back("KEST_BENCH_SPAWNED_NS=" + std::to_string(spawned));
  std::vector<char*> env;
  for (auto& text : env_text) env.push_back(text.data());
  env.push_back(nullptr);
  char* argv[] = {self.data(), flag.data(), nullptr};

  pid_t pid = 0;
  const int failed = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string reply;
  if (!failed) {
    char buffer[64];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) reply.append(buffer, got);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) reply.clear();
  }
  ::close(out[0]);
  return reply.empty() ? -1 : std::atoll(reply.c_str());
}

void BM_ColdStartToWelcomeFrame(benchmark::State& state) {
  QTemporaryDir config;
  const std::string dir = config.path().toStdString();
  double kest_total = 0;
  double minimal_total = 0;
  for (auto _ : state) {
    const std::int64_t minimal = start_child("minimal", dir);
    const std::int64_t kest = start_child("kest", dir);
    if (minimal < 0 || kest < 0) {
      state.SkipWithError("a child did not report its first frame");
      return;
    }
    minimal_total += static_cast<double>(minimal);
    kest_total += static_cast<double>(kest);
    state.SetIterationTime(static_cast<double>(kest) / 1e9);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["kest_ms"] = kest_total / runs / 1e6;
  state.counters["minimal_qt_ms"] = minimal_total / runs / 1e6;
  state.counters["ratio"] = kest_total / minimal_total;
}
BENCHMARK(BM_ColdStartToWelcomeFrame)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]).starts_with(child_flag)) {
    return run_child(std::string_view(argv[1]).substr(child_flag.size()));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
