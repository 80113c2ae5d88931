// Error answers: a short page with its CGI headers, so the server sends a
// status and a text instead of an empty reply.
#include "rack/webcgi/cgi_form.h"
#include "rack/webcgi/page_vars.h"
#include "rack/webcgi/request.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Prints a complete CGI answer, status header first, then a short HTML page, and ends the process.
// answer_form_error turns a form-reading error code into such an answer with exit status 0. Since
// answer_error calls exit, a caller's following code does not run, and nothing may have been
// printed before it, or the Status line would no longer stand among the headers.
void answer_error(const char* status, const char* text, int exit_status)
{
    printf("Status: %s\n", status);
    if (strncmp(status, "405", 3) == 0)
        printf("Allow: GET, POST\n");
    printf("Content-type: text/html\n\n");
    printf("<html><head><title>");
    write_html_escaped(status);
    printf("</title></head><body>\n<h1>Error</h1>\n<p>");
    write_html_escaped(text);
    printf("</p>\n</body></html>\n");
    exit(exit_status);
}

void answer_form_error(int error)
{
    const char* status = "400 Bad Request";
    const char* text = cgi_error_text(error);
    switch (error) {
    case CGI_ERROR_UNKNOWN_METHOD:
        status = "405 Method Not Allowed";
        break;
    case CGI_ERROR_CONTENT_TYPE:
        status = "415 Unsupported Media Type";
        break;
    case CGI_ERROR_CONTENT_LENGTH:
        // One error code covers two cases: a body over the limit gives 413, any other trouble with
        // the length gives 411.
        if (cgi_body_over_limit()) {
            status = "413 Request Entity Too Large";
            text = "Request too large";
        } else {
            status = "411 Length Required";
        }
        break;
    case CGI_ERROR_NO_BOUNDARY:
        text = "Multipart form without boundary";
        break;
    case CGI_ERROR_MEMORY:
        status = "500 Internal Server Error";
        text = "Out of memory";
        break;
    default:
        break;
    }
    // An empty error text would leave the page without a message.
    answer_error(status, text[0] ? text : "Malformed request", 0);
}
