// webcgi: run by the web server once per request.
#include "rack/webcgi/request.h"

int main() { return cgi_main(); }
