#include "socket_connection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/io/IOException.hpp>
#include <cppuhelper/implbase1.hxx>

#include "owned_fd.h"

namespace velumar::office {

namespace {

using namespace css;

// As the runtime's own pipe connection behaves: a read returns what came
// before the end (the bridge then ends), a write that cannot be made whole
// throws, and close() wakes a reader that waits. The socket itself is
// closed only with the connection, so that no reader ever uses a number
// that another file has taken meanwhile.
class SocketConnection : public cppu::WeakImplHelper1<connection::XConnection> {
 public:
  SocketConnection(files::OwnedFd socket, OUString description)
      : socket_(std::move(socket)), description_(std::move(description)) {}

  sal_Int32 SAL_CALL read(uno::Sequence<sal_Int8>& bytes, sal_Int32 count) override {
    if (closed_) throw io::IOException("the connection is closed");
    if (bytes.getLength() != count) bytes.realloc(count);
    sal_Int32 got = 0;
    while (got < count) {
      const ssize_t n = ::recv(socket_.get(), bytes.getArray() + got, static_cast<size_t>(count - got), 0);
      if (n > 0) got += static_cast<sal_Int32>(n);
      else if (n < 0 && errno == EINTR) continue;
      else break;
    }
    return got;
  }
  void SAL_CALL write(const uno::Sequence<sal_Int8>& bytes) override {
    if (closed_) throw io::IOException("the connection is closed");
    const auto* data = reinterpret_cast<const char*>(bytes.getConstArray());
    for (size_t done = 0, size = static_cast<size_t>(bytes.getLength()); done < size;) {
      const ssize_t n = ::send(socket_.get(), data + done, size - done, MSG_NOSIGNAL);
      if (n > 0) done += static_cast<size_t>(n);
      else if (n < 0 && errno == EINTR) continue;
      else throw io::IOException(toOUString(std::string("cannot write to the office: ") + std::strerror(errno)));
    }
  }
  void SAL_CALL flush() override {}
  void SAL_CALL close() override {
    if (!closed_.exchange(true)) ::shutdown(socket_.get(), SHUT_RDWR);
  }
  OUString SAL_CALL getDescription() override { return description_; }

 private:
  files::OwnedFd socket_;
  OUString description_;
  std::atomic<bool> closed_{false};
};

// A socket connected to the path; not open (errno set) otherwise. A path
// too long for a socket address is reached through its folder's
// descriptor.
files::OwnedFd connected(const std::string& path) {
  files::OwnedFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return socket;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string reach = path;
  files::OwnedFd folder;
  if (reach.size() >= sizeof address.sun_path) {
    const size_t slash = path.rfind('/');
    folder.reset(::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return files::OwnedFd();
    reach = "/proc/self/fd/" + std::to_string(folder.get()) + path.substr(slash);
    if (reach.size() >= sizeof address.sun_path) {
      errno = ENAMETOOLONG;
      return files::OwnedFd();
    }
  }
  std::memcpy(address.sun_path, reach.c_str(), reach.size() + 1);
  while (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    if (errno != EINTR) return files::OwnedFd();
  return socket;
}

}  // namespace

uno::Reference<connection::XConnection> connectToSocket(const std::vector<std::string>& paths) {
  std::string why = "no pipe of the office";
  for (const auto& path : paths) {
    files::OwnedFd socket = connected(path);
    if (socket) return new SocketConnection(std::move(socket), toOUString("pipe " + path));
    if (errno != ENOENT) why = path + ": " + std::strerror(errno);
  }
  throw connection::NoConnectException(toOUString(why));
}

}  // namespace velumar::office
