#include "product/links.h"

#include "platform/rid.h"

namespace tarvin {

std::string compose_download_link(const char* framework_name, const char* framework_version) {
  std::string link = "https://go.velmar.net/velmar-core-applaunch?";
  if (framework_name != nullptr && framework_name[0] != '\0') {
    link += "framework=";
    link += framework_name;
    if (framework_version != nullptr && framework_version[0] != '\0') {
      link += "&framework_version=";
      link += framework_version;
    }
  } else {
    link += "missing_runtime=true";
  }
  link += "&arch=";
  link += arch_name();
  std::string rid;
  machine_rid(rid, true);
  link += "&rid=";
  link += rid;
  return link;
}

}  // namespace tarvin
