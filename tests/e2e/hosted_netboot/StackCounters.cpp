// `counters` of hosted_netboot_inet: the stack's statistics records (IP,
// ICMP, UDP, TCP), found by their symbols in the program (the cut drivers
// keep them local); a record the program lacks is left out.
#include <stddef.h>
#include <stdio.h>
#include "net/bsd/netinet/ip_icmp.h"
#include "net/bsd/netinet/ipstat.h"
#include "net/bsd/netinet/tcp_var.h"
#include "net/bsd/netinet/udp_var.h"
#include "platform/hosted/ProgramSymbols.h"
#include "tests/e2e/hosted_netboot/NetbootServices.h"
#include "platform/hosted/prom/TestControl.h"

namespace NetbootServices {
namespace {

// Prints the stack's statistics from tables that pair a field's name with its byte offset.
// printCounters takes the records in order, looks up each structure's address by symbol name, adds
// an entry's offset to it and reads the value there as u_long. The values are read in place at the
// time of the call, so two calls show what changed in between. A further counter needs just a
// table entry, while a further structure needs its own table and a RECORD line.
struct Counter {
    const char* name;
    size_t offset;
    // 0 marks a plain field, printed once without an index; a positive value is the number of
    // consecutive elements to print.
    int count;  // an array (a histogram by type) is printed as NAME.INDEX
};

// The field's spelling becomes the printed name, and offsetof follows the compiled layout, so
// reordering the structure needs no change here, while renaming a field stops the build.
#define ONE(type, field) \
    { #field, offsetof(struct type, field), 0 }
// n must not exceed the array's length, as the print loop has no other bound.
#define ARRAY(type, field, n) \
    { #field, offsetof(struct type, field), n }

// Table order is print order. A listed field has to be as wide as u_long, because the offset
// carries no type and the printing reads a u_long there.
const Counter ipstatCounters[] = {
    ONE(ipstat, ips_total),        ONE(ipstat, ips_badsum),      ONE(ipstat, ips_tooshort),
    ONE(ipstat, ips_toosmall),     ONE(ipstat, ips_badhlen),     ONE(ipstat, ips_badlen),
    ONE(ipstat, ips_fragments),    ONE(ipstat, ips_fragdropped), ONE(ipstat, ips_fragtimeout),
    ONE(ipstat, ips_forward),      ONE(ipstat, ips_fastforward), ONE(ipstat, ips_cantforward),
    ONE(ipstat, ips_redirectsent), ONE(ipstat, ips_noproto),     ONE(ipstat, ips_delivered),
    ONE(ipstat, ips_localout),     ONE(ipstat, ips_odropped),    ONE(ipstat, ips_reassembled),
    ONE(ipstat, ips_fragmented),   ONE(ipstat, ips_ofragments),  ONE(ipstat, ips_cantfrag),
    ONE(ipstat, ips_badoptions),   ONE(ipstat, ips_noroute),     ONE(ipstat, ips_badvers),
    ONE(ipstat, ips_rawout),       ONE(ipstat, ips_toolong),     ONE(ipstat, ips_notmember),
    ONE(ipstat, ips_nogif)};
// The histograms take ICMP_MAXTYPE + 1 entries because types count from 0; type 8 prints as
// icps_inhist.8.
const Counter icmpstatCounters[] = {ONE(icmpstat, icps_error),      ONE(icmpstat, icps_oldshort),
                                    ONE(icmpstat, icps_oldicmp),    ARRAY(icmpstat, icps_outhist, ICMP_MAXTYPE + 1),
                                    ONE(icmpstat, icps_badcode),    ONE(icmpstat, icps_tooshort),
                                    ONE(icmpstat, icps_checksum),   ONE(icmpstat, icps_badlen),
                                    ONE(icmpstat, icps_reflect),    ARRAY(icmpstat, icps_inhist, ICMP_MAXTYPE + 1),
                                    ONE(icmpstat, icps_bmcastecho), ONE(icmpstat, icps_bmcasttstamp)};
const Counter udpstatCounters[] = {
    ONE(udpstat, udps_ipackets),     ONE(udpstat, udps_hdrops),   ONE(udpstat, udps_badsum),
    ONE(udpstat, udps_nosum),        ONE(udpstat, udps_badlen),   ONE(udpstat, udps_noport),
    ONE(udpstat, udps_noportbcast),  ONE(udpstat, udps_fullsock), ONE(udpstat, udpps_pcbcachemiss),
    ONE(udpstat, udpps_pcbhashmiss), ONE(udpstat, udps_opackets), ONE(udpstat, udps_fastout),
    ONE(udpstat, udps_noportmcast)};
const Counter tcpstatCounters[] = {
    ONE(tcpstat, tcps_connattempt),     ONE(tcpstat, tcps_accepts),        ONE(tcpstat, tcps_connects),
    ONE(tcpstat, tcps_drops),           ONE(tcpstat, tcps_conndrops),      ONE(tcpstat, tcps_closed),
    ONE(tcpstat, tcps_segstimed),       ONE(tcpstat, tcps_rttupdated),     ONE(tcpstat, tcps_delack),
    ONE(tcpstat, tcps_timeoutdrop),     ONE(tcpstat, tcps_rexmttimeo),     ONE(tcpstat, tcps_persisttimeo),
    ONE(tcpstat, tcps_keeptimeo),       ONE(tcpstat, tcps_keepprobe),      ONE(tcpstat, tcps_keepdrops),
    ONE(tcpstat, tcps_sndtotal),        ONE(tcpstat, tcps_sndpack),        ONE(tcpstat, tcps_sndbyte),
    ONE(tcpstat, tcps_sndrexmitpack),   ONE(tcpstat, tcps_sndrexmitbyte),  ONE(tcpstat, tcps_sndacks),
    ONE(tcpstat, tcps_sndprobe),        ONE(tcpstat, tcps_sndurg),         ONE(tcpstat, tcps_sndwinup),
    ONE(tcpstat, tcps_sndctrl),         ONE(tcpstat, tcps_rcvtotal),       ONE(tcpstat, tcps_rcvpack),
    ONE(tcpstat, tcps_rcvbyte),         ONE(tcpstat, tcps_rcvbadsum),      ONE(tcpstat, tcps_rcvbadoff),
    ONE(tcpstat, tcps_rcvmemdrop),      ONE(tcpstat, tcps_rcvshort),       ONE(tcpstat, tcps_rcvduppack),
    ONE(tcpstat, tcps_rcvdupbyte),      ONE(tcpstat, tcps_rcvpartduppack), ONE(tcpstat, tcps_rcvpartdupbyte),
    ONE(tcpstat, tcps_rcvoopack),       ONE(tcpstat, tcps_rcvoobyte),      ONE(tcpstat, tcps_rcvpackafterwin),
    ONE(tcpstat, tcps_rcvbyteafterwin), ONE(tcpstat, tcps_rcvafterclose),  ONE(tcpstat, tcps_rcvwinprobe),
    ONE(tcpstat, tcps_rcvdupack),       ONE(tcpstat, tcps_rcvacktoomuch),  ONE(tcpstat, tcps_rcvackpack),
    ONE(tcpstat, tcps_rcvackbyte),      ONE(tcpstat, tcps_rcvwinupd),      ONE(tcpstat, tcps_pawsdrop),
    ONE(tcpstat, tcps_predack),         ONE(tcpstat, tcps_preddat),        ONE(tcpstat, tcps_pcbcachemiss),
    ONE(tcpstat, tcps_cachedrtt),       ONE(tcpstat, tcps_cachedrttvar),   ONE(tcpstat, tcps_cachedssthresh),
    ONE(tcpstat, tcps_usedrtt),         ONE(tcpstat, tcps_usedrttvar),     ONE(tcpstat, tcps_usedssthresh),
    ONE(tcpstat, tcps_persistdrop),     ONE(tcpstat, tcps_badsyn),         ONE(tcpstat, tcps_mturesent),
    ONE(tcpstat, tcps_listendrop)};

// The element count travels with the pointer, which alone does not tell where the table ends.
struct Record {
    const char* symbol;
    const Counter* counters;
    size_t count;
};
// One word gives both the symbol to look up and the table's name, so the table must be called
// NAMECounters: RECORD(udpstat) yields "udpstat", udpstatCounters and 13.
#define RECORD(name) \
    { #name, name##Counters, sizeof name##Counters / sizeof(Counter) }
const Record records[] = {RECORD(ipstat), RECORD(icmpstat), RECORD(udpstat), RECORD(tcpstat)};
#undef RECORD

#undef ONE
#undef ARRAY

}  // namespace

void printCounters() {
    for (const Record& r : records) {
        const auto* base = static_cast<const char*>(ProgramSymbols::find(r.symbol));
        // A missing symbol skips this record alone; the later ones are still printed.
        if (base == nullptr)
            continue;
        for (const Counter* c = r.counters; c != r.counters + r.count; ++c) {
            // The offset counts bytes, so it is added while base is still a char pointer; after
            // the cast it would be scaled by the size of u_long.
            const auto* values = reinterpret_cast<const u_long*>(base + c->offset);
            if (c->count == 0)
                TestControl::reply("%s %lu", c->name, values[0]);
            // A count of 0 never enters this loop, so a plain field is not printed twice; a count
            // of 3 prints NAME.0 to NAME.2.
            for (int i = 0; i < c->count; ++i)
                TestControl::reply("%s.%d %lu", c->name, i, values[i]);
        }
    }
}

}  // namespace NetbootServices
