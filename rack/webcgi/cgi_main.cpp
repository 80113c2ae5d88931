// One web request: login or session check, the form's set requests, and the
// requested page expanded with values from the unit's SNMP agent.
#include "rack/webcgi/cgi_form.h"
#include "rack/webcgi/page_vars.h"
#include "rack/webcgi/request.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef WEBCGI_PAGE_DIR
#define WEBCGI_PAGE_DIR "."
#endif

char x_values[X_VALUE_COUNT][X_VALUE_LEN + 1];
webcgi_paths web_paths = {"/var/conf/config", "/etc/config.default", "/tmp", WEBCGI_PAGE_DIR};

namespace {

bool bare_page_name(const char* name)
{
    if (name[0] == 0 || name[0] == '.')
        return false;
    for (const char* p = name; *p; ++p)
        if (!isalnum(static_cast<unsigned char>(*p)) && *p != '.' && *p != '_' && *p != '-')
            return false;
    return true;
}

} // namespace

int open_page(const char* name)
{
    if (!bare_page_name(name))
        return -1;
    int directory = open(web_paths.page_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return -1;
    int fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    close(directory);
    return fd;
}

int cgi_main()
{
    const char* user = "";
    const char* password = "";
    session_id[0] = 0;
    sweep_tmp_files();
    if (parse_form_input() != 0)
        exit(0);
    const char* page_name = cgi_value("file") ? cgi_value("file") : "index.html";
    const char* logout = cgi_value("logout");
    bool logging_out = logout && strcmp(logout, "TRUE") == 0;

    int recognised = 0;
    if (const char* value = cgi_value("username")) {
        user = value;
        ++recognised;
    }
    if (const char* value = cgi_value("password")) {
        password = value;
        ++recognised;
    }
    if (const char* value = cgi_value("session")) {
        const char* tail = strstr(value, "session=");
        session_id_at(tail ? tail + 8 : value, session_id);
        ++recognised;
    }
    if (session_id[0] == 0)
        session_from_referer();

    char read_community[WEB_COMMUNITY_LEN + 1];
    char write_community[WEB_COMMUNITY_LEN + 1];
    int login = read_char_config(user, password, read_community, write_community);
    if (logging_out) {
        remove_session_file(session_id);
        page_name = "login.html";
    } else if (login) {
        new_session_file(read_community, write_community, session_id);
    } else if (session_id[0] == 0 || !read_char(session_id, read_community, write_community)) {
        page_name = "login.html";
    }

    printf("Content-type: text/html\n\n");
    int fd = open_page(page_name);
    if (fd < 0) {
        printf("\r\nError opening input file");
        exit(1);
    }
    ++recognised;
    for (int i = 0; i < X_VALUE_COUNT; ++i) {
        char name[] = "X0";
        name[1] = static_cast<char>('0' + i);
        if (const char* value = cgi_value(name)) {
            snprintf(x_values[i], sizeof x_values[i], "%s", value);
            ++recognised;
        }
    }
    bool set_due = cgi_entry_count() > recognised;

    gzFile page_file = gzdopen(fd, "rb");
    if (page_file == nullptr) {
        printf("\r\nError opening input file");
        exit(1);
    }
    sockaddr_in agent{};
    agent.sin_family = AF_INET;
    agent.sin_port = htons(161);
    if (inet_aton("127.0.0.1", &agent.sin_addr) == 0) {
        fputs("Failed: inet_ntoa\n", stderr);
        exit(1);
    }
    snmp_session = snmp_session_open(read_community, write_community, &agent);
    if (snmp_session == nullptr) {
        fputs("Failed: snmp_session_open\n", stderr);
        exit(1);
    }
    if (set_due)
        snmpvars_set();
    read_char_html(page_file);
    if (!snmp_session_free(snmp_session)) {
        fputs("Failed: snmp_session_free\n", stderr);
        exit(1);
    }
    snmp_session = nullptr;
    gzclose(page_file);
    free_form_input();
    return 0;
}
