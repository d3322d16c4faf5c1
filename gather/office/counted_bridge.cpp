#include "counted_bridge.h"

#include <atomic>

#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/connection/XConnection.hpp>
#include <cppuhelper/implbase1.hxx>

#include "pipe_signal_guard.h"
#include "socket_connection.h"

namespace velumar::office {

namespace {

using namespace css;

std::atomic<std::uint64_t> sentMessages{0};
std::atomic<std::uint64_t> receivedMessages{0};

// The pipe connection, passing everything through. The bridge writes each
// message in one piece and reads each as a header of 8 bytes and a body.
class CountingConnection : public cppu::WeakImplHelper1<connection::XConnection> {
 public:
  explicit CountingConnection(uno::Reference<connection::XConnection> inner) : inner_(std::move(inner)) {}

  sal_Int32 SAL_CALL read(uno::Sequence<sal_Int8>& bytes, sal_Int32 count) override {
    if (count == 8) ++receivedMessages;
    return inner_->read(bytes, count);
  }
  void SAL_CALL write(const uno::Sequence<sal_Int8>& bytes) override {
    ++sentMessages;
    const PipeSignalGuard guard;  // an office that has died fails the write, not this process
    inner_->write(bytes);
  }
  void SAL_CALL flush() override { inner_->flush(); }
  void SAL_CALL close() override { inner_->close(); }
  OUString SAL_CALL getDescription() override { return inner_->getDescription(); }

 private:
  uno::Reference<connection::XConnection> inner_;
};

}  // namespace

RemoteTraffic remoteTraffic() { return {sentMessages.load(), receivedMessages.load()}; }

uno::Reference<uno::XComponentContext> connectToOffice(const std::vector<std::string>& pipePaths) {
  const auto local = localContext();
  const uno::Reference<connection::XConnection> counted(new CountingConnection(connectToSocket(pipePaths)));
  const auto bridge = bridge::BridgeFactory::create(local)->createBridge({}, "urp", counted, nullptr);
  return uno::Reference<uno::XComponentContext>(bridge->getInstance("StarOffice.ComponentContext"),
                                                uno::UNO_QUERY_THROW);
}

}  // namespace velumar::office
