// Doubles of the protocol list (the four transports, added in order) and of
// the route table's ioctl.
#include "net/linux/include/protocol.h"
#include "net/linux/tests/StackDoubles.h"

namespace {
inet_protocol tcp_protocol = {nullptr, nullptr, nullptr, nullptr, 6, 0, nullptr, "TCP"};
inet_protocol udp_protocol = {nullptr, nullptr, nullptr, &tcp_protocol, 17, 0, nullptr, "UDP"};
inet_protocol icmp_protocol = {nullptr, nullptr, nullptr, &udp_protocol, 1, 0, nullptr, "ICMP"};
inet_protocol igmp_protocol = {nullptr, nullptr, nullptr, &icmp_protocol, 2, 0, nullptr, "IGMP"};
}  // namespace
inet_protocol* inet_protocol_base = &igmp_protocol;
void inet_init_protocol() { doubles::record("inet_init_protocol"); }
void inet_add_protocol(inet_protocol* prot) {
    doubles::record(std::string("add ") + prot->name);
}

int ip_rt_ioctl(unsigned cmd, void*) {
    doubles::current.ioctls.push_back(cmd);
    return 0;
}
