#pragma once
// Who sent a call, and what the access check in front of its command granted
// it. The page's plug-in commands are checked against the page's access
// rights; the program's own commands carry no access list, so theirs is empty.

#include <nlohmann/json.hpp>  // scopes hold their entries by value

#include <string>
#include <vector>

namespace commands {

// Who sent an invocation.
struct Caller {
  std::string window_label;  // "main"
  bool local_page = true;    // a page the shell serves from the embedded page files
  std::string origin;        // for a remote page: "scheme://host[:port]", e.g. "asset://localhost"
};

// Allowed and denied entries, each a small JSON object ({"path": ...} or {"url": ...}).
struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// The scopes that an allowed call carries to its command.
struct GrantedScopes {
  std::vector<Scope> command;  // of every matching grant that has one
  Scope global;                // the plug-in's global scope (empty when it has none)
};

// What a call carries to its command besides its arguments.
struct CallAccess {
  Caller caller;
  GrantedScopes scopes;
};

}  // namespace commands
