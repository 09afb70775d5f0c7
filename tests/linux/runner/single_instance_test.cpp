// The single-instance hand-over between two hosts of one user, with and
// without another local user holding the instance name first.
#include "single_instance.h"

#include "netns_support.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <random>
#include <string>

namespace tarlix::linuxhost {
namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

// What a squatter does with the name it binds.
enum class Hold {
  Listen,       // listens and would take connections
  BindOnly,     // binds and never listens: every connect is refused
  FullBacklog,  // listens with its backlog filled by its own connects, never accepts
};

// Fills the backlog of the listener at `address` with connections that are
// never taken; they stay open with the process.
void fillBacklog(const sockaddr_un& address, socklen_t length) {
  for (int i = 0; i < 64; ++i) {
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (::connect(client, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      ::close(client);
      return;
    }
  }
  ::_exit(5);  // the backlog never filled
}

// A process of another user that binds the instance's abstract name and,
// when told to stop, reports how many restore requests reached it.
class Squatter {
 public:
  explicit Squatter(const std::string& name, Hold hold = Hold::Listen) {
    int ready[2], stop[2], report[2];
    if (::pipe(ready) != 0 || ::pipe(stop) != 0 || ::pipe(report) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(stop[1]);
      ::close(report[0]);
      if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(3);
      const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string full = "tarlix-vpn." + name;
      std::memcpy(address.sun_path + 1, full.data(), full.size());
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + full.size());
      if (::bind(server, reinterpret_cast<sockaddr*>(&address), length) != 0) ::_exit(4);
      if (hold != Hold::BindOnly && ::listen(server, hold == Hold::FullBacklog ? 0 : 8) != 0) ::_exit(4);
      if (hold == Hold::FullBacklog) fillBacklog(address, length);
      char byte = 'r';
      [[maybe_unused]] auto w = ::write(ready[1], &byte, 1);
      [[maybe_unused]] auto r = ::read(stop[0], &byte, 1);
      int restores = 0;
      pollfd pending{server, POLLIN, 0};
      while (hold != Hold::BindOnly && ::poll(&pending, 1, 0) > 0) {
        const int client = ::accept(server, nullptr, nullptr);
        char text[16] = {};
        if (::recv(client, text, sizeof text - 1, MSG_DONTWAIT) > 0 && std::strncmp(text, "restore", 7) == 0) {
          ++restores;
        }
        ::close(client);
      }
      byte = static_cast<char>('0' + restores);
      w = ::write(report[1], &byte, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    ::close(report[1]);
    char byte = 0;
    ready_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    stop_ = stop[1];
    report_ = report[0];
  }

  bool ready() const { return ready_; }

  // Restore requests that reached the squatter.
  int stopAndCount() {
    char byte = 's';
    [[maybe_unused]] auto w = ::write(stop_, &byte, 1);
    byte = 0;
    const bool reported = ::read(report_, &byte, 1) == 1;
    ::close(stop_);
    ::close(report_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    return reported ? byte - '0' : -1;
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  int stop_ = -1;
  int report_ = -1;
};

std::string uniqueName() {
  std::random_device random;
  return "test-" + std::to_string(::getpid()) + "-" + std::to_string(random() % 1000000);
}

// The first host becomes the primary, the second hands over to it and its
// restore request reaches the first host, never a squatter of another user.
TEST(SingleInstance, HandsOverOnlyToAHostOfTheSameUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  const auto runtime = std::filesystem::temp_directory_path() / uniqueName();
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  for (const bool squatted : {false, true}) {
    SCOPED_TRACE(squatted ? "name held by another user" : "name free");
    const std::string name = uniqueName();
    std::optional<Squatter> squatter;
    if (squatted) {
      squatter.emplace(name);
      ASSERT_TRUE(squatter->ready());
    }
    {
      SingleInstance first;
      ASSERT_EQ(first.acquire(name), SingleInstance::Role::Primary);
      SingleInstance second;
      EXPECT_EQ(second.acquire(name), SingleInstance::Role::HandedOver);
      pollfd pending{first.listenFd(), POLLIN, 0};
      ASSERT_EQ(::poll(&pending, 1, 60000), 1);
      EXPECT_TRUE(first.takeRestoreRequests());
    }
    if (squatter) {
      EXPECT_EQ(squatter->stopAndCount(), 0) << "a restore request went to the other user";
    }
    // The private socket goes with its host; a new host starts again.
    SingleInstance again;
    EXPECT_EQ(again.acquire(name), SingleInstance::Role::Primary);
  }
  std::filesystem::remove_all(runtime);
}

// A socket of another user that is bound but never listens, or that listens
// with a full backlog and never accepts, neither stops the host nor makes it
// wait: it takes the private socket, and a later start hands over to it.
// Run in a network namespace of its own, so the abstract name is the only
// one there.
TEST(SingleInstance, ASquatterThatRefusesOrNeverAcceptsIsPassedBy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  tarlix::test::NetNamespace ns("tlxsingle" + std::to_string(::getpid()));
  if (!ns.ok()) GTEST_SKIP() << "network namespaces cannot be used here: " << ns.error();
  tarlix::test::EnterNamespace inside(ns.name());
  ASSERT_TRUE(inside.ok());
  const auto runtime = std::filesystem::temp_directory_path() / uniqueName();
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  for (const Hold hold : {Hold::BindOnly, Hold::FullBacklog}) {
    SCOPED_TRACE(hold == Hold::BindOnly ? "bound, never listening" : "full backlog, never accepting");
    const std::string name = "tarlix";
    Squatter squatter(name, hold);
    ASSERT_TRUE(squatter.ready());
    {
      SingleInstance first;
      // A guard against a start that hangs, not a measure of speed: when it
      // does, the squatter is stopped, which ends the wait.
      auto claimed = std::async(std::launch::async, [&] { return first.acquire(name); });
      if (claimed.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the start waits for the squatter";
        squatter.stopAndCount();
        claimed.wait();
        continue;
      }
      ASSERT_EQ(claimed.get(), SingleInstance::Role::Primary);
      SingleInstance second;
      EXPECT_EQ(second.acquire(name), SingleInstance::Role::HandedOver);
      pollfd pending{first.listenFd(), POLLIN, 0};
      ASSERT_EQ(::poll(&pending, 1, 60000), 1);
      EXPECT_TRUE(first.takeRestoreRequests());
    }
    EXPECT_EQ(squatter.stopAndCount(), 0) << "a restore request went to the other user";
  }
  std::filesystem::remove_all(runtime);
}

}  // namespace
}  // namespace tarlix::linuxhost
