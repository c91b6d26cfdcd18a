/*
 * Decides whether start-up goes on by briefly binding the capture port on loopback; only a port
 * found in use can lead to a question, while a free port or an inconclusive probe lets start-up
 * continue.
 */
#include "shell/second_instance.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "shell/dialogs.hpp"
#include "shell/logging.hpp"

namespace tavrin::shell {

PortProbe probe_port(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return PortProbe::Unknown;
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  PortProbe result = PortProbe::Free;
  // The || stops at the first failing call, so errno belongs to that call, and it is read before
  // close can overwrite it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0)
    result = errno == EADDRINUSE ? PortProbe::InUse : PortProbe::Unknown;
  ::close(fd);
  return result;
}

bool confirm_second_instance(bool can_ask, uint16_t port) {
  if (probe_port(port) != PortProbe::InUse) return true;
  logger()->warn("Capture port already in use — another Tavrin is running.");
  // An installed hook answers in place of the dialog, even when can_ask is false.
  if (dialog_hooks().second_instance) return dialog_hooks().second_instance();
  if (!can_ask) {
    logger()->warn("No window to ask in: this copy opens anyway and will not capture.");
    return true;
  }
  return ask_second_instance();
}

}  // namespace tavrin::shell
