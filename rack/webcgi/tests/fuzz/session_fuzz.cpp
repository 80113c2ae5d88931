// libFuzzer target of a request's session and page-variable handling. Input,
// four parts split at NUL bytes: the Referer header, the content of the
// session file it names, a page's variable tag, and an SNMP answer's value
// (a type byte, then the value's bytes). The session is taken from the
// Referer and read; the tag is parsed, the value formatted by it and the
// variable described, as a page shows them.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "rack/webcgi/page_vars.h"
#include "rack/webcgi/request.h"

namespace {

constexpr size_t referer_max = 4096;
constexpr char referer_name[] = "HTTP_REFERER=";
// One environment entry, rewritten in place for each input (setenv would
// keep every earlier value).
char referer_entry[sizeof referer_name + referer_max];
std::string session_folder;

std::vector<std::string> parts_of(const uint8_t* data, size_t size) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && parts.size() < 4)
            parts.emplace_back();
        else
            parts.back().push_back(static_cast<char>(data[i]));
    }
    parts.resize(4);
    return parts;
}

void write_session_file(const char* id, const std::string& content) {
    std::string path = session_folder + "/session" + id;
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        abort();
    fwrite(content.data(), 1, content.size(), file);
    fclose(file);
}

// The answer's binding: its value read from `bytes` as the type byte says.
void format_value(const std::string& bytes, var_record* record) {
    snmp_objid oid{};
    oid.count = 0;
    for (size_t i = 0; i < static_cast<size_t>(record->number[0] % 12) && oid.count < SNMP_OID_MAX_SUBIDS; ++i)
        oid.subid[oid.count++] = static_cast<uint32_t>(i * 7);
    uint8_t type = bytes.empty() ? 0 : static_cast<uint8_t>(bytes[0]);
    std::string value = bytes.empty() ? std::string() : bytes.substr(1);
    uint32_t number = 0;
    memcpy(&number, value.data(), value.size() < 4 ? value.size() : 4);
    snmp_string text{static_cast<int32_t>(value.size()), reinterpret_cast<uint8_t*>(value.data())};
    snmp_objid value_oid{};
    for (size_t i = 0; i + 4 <= value.size() && value_oid.count < SNMP_OID_MAX_SUBIDS; i += 4)
        memcpy(&value_oid.subid[value_oid.count++], value.data() + i, 4);
    uint8_t address[4] = {};
    memcpy(address, value.data(), value.size() < 4 ? value.size() : 4);
    snmp_varbind binding{nullptr, &oid, type % 10, nullptr};
    switch (binding.type) {
    case SNMP_VALUE_STRING:
    case SNMP_VALUE_HEX: binding.value = &text; break;
    case SNMP_VALUE_OID: binding.value = &value_oid; break;
    case SNMP_VALUE_IPADDRESS: binding.value = address; break;
    case SNMP_VALUE_NULL: break;
    default: binding.value = &number; break;
    }
    format_snmp_value(&binding, record);
    if (strnlen(record->value_text, sizeof record->value_text) == sizeof record->value_text)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/webcgi-session-fuzz-XXXXXX";
    if (!mkdtemp(folder))
        abort();
    session_folder = folder;
    atexit([] { std::filesystem::remove_all(session_folder); });
    web_paths.session_dir = strdup(folder);
    memcpy(referer_entry, referer_name, sizeof referer_name);
    putenv(referer_entry);
    if (!freopen("/dev/null", "w", stdout))
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> parts = parts_of(data, size);
    const std::string& referer = parts[0];
    size_t kept = referer.size() < referer_max ? referer.size() : referer_max;
    memcpy(referer_entry + strlen(referer_name), referer.data(), kept);
    referer_entry[strlen(referer_name) + kept] = 0;
    memset(session_id, 0, sizeof session_id);
    session_from_referer();
    if (session_id[0]) {
        write_session_file(session_id, parts[1]);
        char read_community[WEB_COMMUNITY_LEN + 1], write_community[WEB_COMMUNITY_LEN + 1];
        if (!read_char(session_id, read_community, write_community) ||
            strlen(read_community) > WEB_COMMUNITY_LEN || strlen(write_community) > WEB_COMMUNITY_LEN)
            abort();
        remove_session_file(session_id);
    }
    var_record record;
    parse_var_spec(parts[2].c_str(), &record, 1);
    if (strnlen(record.request_oid, VAR_OID_LEN) == VAR_OID_LEN)
        abort();
    format_value(parts[3], &record);
    print_var_description(&record);
    clear_limit_reports();
    return 0;
}
