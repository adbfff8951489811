#include "tools/bind/statement.h"

#include "tools/bind/text.h"

namespace tarvin::bind {

std::string statement_text(const statement_facts& facts) {
  std::string text = "format: tarvin copy statement 1\n";
  text += "target: " + (facts.target.empty() ? std::string("unknown") : facts.target) + "\n";
  text += "app: " + printable(facts.app) + "\n";
  text += "image sha256: " + hex_digest(facts.image_sha256) + "\n";
  text += "bundle length: " + (facts.has_bundle ? std::to_string(facts.bundle_length) : std::string("none")) +
          "\n";
  text +=
      "bundle sha256: " + (facts.has_bundle ? hex_digest(facts.bundle_sha256) : std::string("none")) + "\n";
  text += "search: " + search_list_text(facts.policy.locations) + "\n";
  text += "runtime dir: " +
          (facts.policy.runtime_dir.empty() ? std::string("none") : printable(facts.policy.runtime_dir)) +
          "\n";
  return text;
}

}  // namespace tarvin::bind
