#include "launcher/notices.h"

#include <string>

#include "product/identity.h"
#include "product/links.h"
#include "trace/trace.h"

namespace tarvin {

void report_newer_runtime_needed() {
  const std::string link = compose_download_link(nullptr, nullptr);
  trace_error("  _ To run this application, you need to install a newer version of Velmar Core.");
  trace_error("%s", "");
  trace_error("  - %s&tarvin_version=%s", link.c_str(), host_version);
}

}  // namespace tarvin
