// Client sessions to an agent: one synchronous request at a time, bounded by a timeout
// and a retry count.
#include "rack/snmp/client_varbind.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace koral_snmp {

// Sends requests to an agent and gives the answers back as memory the caller owns. Opening a
// session keeps a net-snmp handle and copies of both communities. A request turns the bindings
// into a net-snmp PDU, adds the community that fits the operation, waits, and copies the response
// into separate bindings, so no net-snmp memory reaches the caller. Closing ends the handle and
// deletes the session.
constexpr long request_timeout_us = 1000000;
// One resend after the first try: a silent agent holds the caller for about two seconds, 2 x
// 1000000 microseconds.
constexpr int request_retries = 1;

} // namespace koral_snmp

struct snmp_client {
    void* handle;
    std::string read_community;
    std::string write_community;
};

using namespace koral_snmp;

extern "C" snmp_client* snmp_session_open(const char* read_community, const char* write_community,
                                          const sockaddr_in* agent)
{
    if (read_community == nullptr || write_community == nullptr || agent == nullptr || agent->sin_family != AF_INET)
        return nullptr;
    ensure_library_ready();
    char address[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &agent->sin_addr, address, sizeof address) == nullptr)
        return nullptr;
    char peer[64];
    // Four characters of prefix, at most 15 of address, a colon and at most five of port make 25,
    // so 64 bytes hold the text and its terminator.
    std::snprintf(peer, sizeof peer, "udp:%s:%u", address, static_cast<unsigned>(ntohs(agent->sin_port)));
    netsnmp_session settings;
    snmp_sess_init(&settings);
    settings.version = SNMP_VERSION_1;
    settings.peername = peer;
    settings.community = reinterpret_cast<u_char*>(const_cast<char*>(read_community));
    settings.community_len = std::strlen(read_community);
    settings.timeout = request_timeout_us;
    settings.retries = request_retries;
    void* handle = snmp_sess_open(&settings); // copies what it keeps
    if (handle == nullptr)
        return nullptr;
    return new snmp_client{handle, read_community, write_community};
}

static int command_of(int operation)
{
    switch (operation) {
    case SNMP_PDU_GET: return SNMP_MSG_GET;
    case SNMP_PDU_GETNEXT: return SNMP_MSG_GETNEXT;
    case SNMP_PDU_SET: return SNMP_MSG_SET;
    // Zero can mark an unsupported operation because net-snmp's message types are non-zero;
    // snmp_request then builds no PDU.
    default: return 0;
    }
}

static snmp_answer* copy_answer(const netsnmp_pdu& response)
{
    auto* answer = static_cast<snmp_answer*>(std::calloc(1, sizeof(snmp_answer)));
    if (answer == nullptr)
        return nullptr;
    answer->error_status = static_cast<int32_t>(response.errstat);
    answer->error_index = static_cast<int32_t>(response.errindex);
    // Points at the link to fill next, which keeps the response's order. The link starts null from
    // calloc, so a half-built list can be freed.
    snmp_varbind** tail = &answer->bindings;
    for (const netsnmp_variable_list* var = response.variables; var; var = var->next_variable) {
        snmp_varbind* b = binding_from_answer(*var);
        if (b == nullptr) {
            snmp_pdu_free(answer);
            return nullptr;
        }
        *tail = b;
        tail = &b->next;
    }
    return answer;
}

extern "C" snmp_answer* snmp_request(snmp_client* session, snmp_varbind* bindings, int operation)
{
    int command = command_of(operation);
    netsnmp_pdu* pdu = (session && bindings && command) ? snmp_pdu_create(command) : nullptr;
    bool built = pdu != nullptr;
    for (snmp_varbind* b = bindings; b && built; b = b->next)
        built = add_to_request(pdu, *b);
    // Done on success and failure alike: the caller must not touch the bindings again, even when
    // the request returns null.
    free_bindings(bindings);
    if (!built) {
        if (pdu)
            snmp_free_pdu(pdu);
        return nullptr;
    }
    const std::string& community = command == SNMP_MSG_SET ? session->write_community : session->read_community;
    if (community.empty()) {
        // net-snmp would send the session's read community in place of an empty one;
        // an empty community gets no answer from an agent anyway.
        snmp_free_pdu(pdu);
        return nullptr;
    }
    pdu->community = static_cast<u_char*>(std::malloc(community.size() + 1));
    if (pdu->community == nullptr) {
        snmp_free_pdu(pdu);
        return nullptr;
    }
    std::memcpy(pdu->community, community.c_str(), community.size() + 1);
    pdu->community_len = community.size();
    netsnmp_pdu* response = nullptr;
    int status = snmp_sess_synch_response(session->handle, pdu, &response); // takes the request
    // STAT_SUCCESS means a response arrived. An agent's refusal also gives an answer here, with a
    // non-zero error_status.
    snmp_answer* answer = (status == STAT_SUCCESS && response) ? copy_answer(*response) : nullptr;
    if (response)
        snmp_free_pdu(response);
    return answer;
}

extern "C" int snmp_session_free(snmp_client* session)
{
    if (session == nullptr)
        return 0;
    int closed = snmp_sess_close(session->handle);
    delete session;
    return closed ? 1 : 0;
}
