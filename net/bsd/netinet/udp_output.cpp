// UDP output: the headers in front of the data, the pseudo-header sum that IP
// output completes, and the temporary connect of a send with an address.
#include "net/bsd/netinet/in_pcb_lookup.h"
#include "net/bsd/netinet/ip_output.h"
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/netinet/udp.h"
#include "net/bsd/netinet/udp_var.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/socket.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/sys/spl.h"
#include "net/bsd/netinet/ipv4_funcs.h"
#include "prom/driverapi/OsErrno.h"

// Sends one datagram by writing the UDP header and parts of the IP header into a prepended 28-byte
// overlay and passing the chain to ip_output. The ports and addresses come from the control block,
// so a send with an address first connects the block and afterwards undoes that. From the connect
// to the undo, the block must not be seen by network interrupts, which is why splnet covers the
// whole stretch.
int udpcksum = 1;

namespace {
// The folded sum of the pseudo-header (addresses, length and protocol).
uint32_t pseudoSum(uint32_t src, uint32_t dst, int udpLength) {
    uint32_t words[2] = {src, dst};
    // Length and protocol are swapped to network order to match the address words.
    uint32_t sum = in_cksum_partial(0, words, 8) + htons(u_short(udpLength)) + htons(IPPROTO_UDP);
    // One fold can carry again: 0x1ffff becomes 0x10000, and the second fold makes it 1.
    sum = (sum & 0xffff) + (sum >> 16);
    return (sum & 0xffff) + (sum >> 16);
}
}  // namespace

int udp_output(struct inpcb* inp, struct mbuf* m, struct sockaddr* addr, struct mbuf* control, struct proc* p) {
    // Control data is dropped unread.
    if (control)
        m_freem(control);
    int len = m->m_pkthdr.len;
    // The data and both headers must fit in one IP packet, whose limit of 65535 leaves 65507 bytes
    // of data.
    if (len + int(sizeof(struct udpiphdr)) > IP_MAXPACKET) {
        m_freem(m);
        return osErrMessageTooLong;
    }
    // Kept because in_pcbconnect may fill in a local address for this destination.
    uint32_t laddr = inp->inp_laddr;
    unsigned s = 0;
    if (addr) {
        if (inp->inp_faddr != INADDR_ANY) {
            m_freem(m);
            return osErrAlreadyConnected;
        }
        // Connected for this one datagram, with interrupts off until it is out.
        s = splnet();
        int error = in_pcbconnect(inp, addr, p);
        if (error) {
            splx(s);
            m_freem(m);
            return error;
        }
    } else if (inp->inp_faddr == INADDR_ANY) {
        m_freem(m);
        return osErrNotConnected;
    }
    int error = 0;
    // M_PREPEND may put a new mbuf in front; on failure it frees the chain and leaves m null. That
    // path still runs on to the disconnect below.
    M_PREPEND(m, int(sizeof(struct udpiphdr)), M_DONTWAIT);
    if (m == nullptr) {
        error = osErrNoBufferSpace;
    } else {
        struct udpiphdr* ui = mtod(m, struct udpiphdr*);
        memset(ui->ui_i.ih_x1, 0, sizeof ui->ui_i.ih_x1);
        ui->ui_i.ih_pr = IPPROTO_UDP;
        ui->ui_i.ih_src = inp->inp_laddr;
        ui->ui_i.ih_dst = inp->inp_faddr;
        ui->ui_u.uh_sport = inp->inp_lport;
        ui->ui_u.uh_dport = inp->inp_fport;
        ui->ui_u.uh_ulen = htons(u_short(len + sizeof(struct udphdr)));
        if (udpcksum) {
            // The sum goes in without being complemented; csum_data tells where in the UDP header
            // the finished checksum belongs.
            ui->ui_u.uh_sum = u_short(pseudoSum(ui->ui_i.ih_src, ui->ui_i.ih_dst, len + int(sizeof(struct udphdr))));
            m->m_pkthdr.csum_flags = CSUM_UDP;
            m->m_pkthdr.csum_data = int(offsetof(struct udphdr, uh_sum));
        } else {
            ui->ui_u.uh_sum = 0;
        }
        struct ip* ip = mtod(m, struct ip*);
        // Unlike uh_ulen, the IP length is stored in host order.
        ip->ip_len = u_short(len + sizeof(struct udpiphdr));
        ip->ip_ttl = inp->inp_ip_ttl;
        ip->ip_tos = inp->inp_ip_tos;
        udpstat.udps_opackets++;
        error = ip_output(m, inp->inp_options, &inp->inp_route,
                          inp->inp_socket->so_options & (SO_DONTROUTE | SO_BROADCAST), inp->inp_moptions);
    }
    if (addr) {
        // With the saved address back, a socket bound to no particular address can use another one
        // for its next destination. Interrupts return last, once the block is whole again.
        in_pcbdisconnect(inp);
        inp->inp_laddr = laddr;
        splx(s);
    }
    return error;
}
