/*
 * Finds content files under an ordered list of roots, turns them into cached assets through
 * loaders registered by type, and builds node trees from JSON. LoadAny is the central path: cache,
 * loader lookup, file search, parse, loader call, then storing the result. Loaders may call back
 * into it for files that theirs refer to, so a shared list of files in progress catches cycles and
 * long chains. Trees are built in two passes, nodes and components first and component fields
 * second, because a field may refer to a node built later. Scenes and templates share both passes.
 */
#include "engine/content.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unordered_map>

#include "engine/log.h"
#include "engine/scene.h"

namespace fs = std::filesystem;

namespace engine {

namespace {

struct LoaderEntry {
  std::string kind;
  Content::Loader loader;
  std::vector<std::string> extensions;
};

struct ContentState {
  // Searched front to back; the first root holding a file wins.
  std::vector<fs::path> roots;
  std::unordered_map<std::type_index, LoaderEntry> loaders;
  // The type is part of the key, so one path can be cached separately for two asset types. A Ref
  // may have gone null since it was stored, which LoadAny checks.
  std::map<std::pair<std::string, std::type_index>, Ref<Object>> cache;
  std::vector<std::string> loading;  // files (path and extension) being loaded, to catch cycles
  // Node levels above the tree being built: a template used as a node continues its user's depth, so
  // one limit holds across chains of template references.
  int depth_base = 0;
};

// Nesting of files being loaded because another refers to them; the game's own chains are a few deep.
constexpr size_t MAX_LOAD_NESTING = 128;

// Larger files are refused before reading: nothing the game ships comes near it.
constexpr uintmax_t MAX_CONTENT_FILE_BYTES = uintmax_t{64} << 20;

// Built on first use, so a loader registered during static initialisation, like the Template one
// below, finds it ready whatever the order of the source files.
ContentState& C() {
  static ContentState s;
  return s;
}

// Accepts relative paths with forward slashes. An absolute path would replace the root in root /
// path, and ".." would climb out of it. Empty segments pass, as in "a//b".
bool ValidContentPath(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos) return false;
  size_t i = 0;
  // For "a/b" (size 3) the segments start at 0 and 2, and i = 4 ends the loop. A trailing slash
  // just adds one empty segment.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string_view seg(path.data() + i, j - i);
    if (seg == ".." || seg == ".") return false;
    i = j + 1;
  }
  return true;
}

std::string BaseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void Content::SetRoots(std::vector<fs::path> roots) { C().roots = std::move(roots); }
const std::vector<fs::path>& Content::Roots() { return C().roots; }
void Content::AddRoot(fs::path root, bool front) {
  auto& r = C().roots;
  // A root already listed keeps its place, even when front asks for the head of the list.
  if (std::find(r.begin(), r.end(), root) != r.end()) return;
  if (front) {
    r.insert(r.begin(), std::move(root));
  } else {
    r.push_back(std::move(root));
  }
}

void Content::RegisterLoader(std::type_index type, std::string kind, Loader loader,
                             std::vector<std::string> extensions) {
  // LoadAny tries the extensions in the order given here. Registering a type again replaces its
  // loader.
  if (extensions.empty()) extensions.push_back(".json");
  C().loaders[type] = LoaderEntry{std::move(kind), std::move(loader), std::move(extensions)};
}

fs::path Content::Resolve(const std::string& pathWithExtension) {
  if (!ValidContentPath(pathWithExtension)) return {};
  for (auto& root : C().roots) {
    fs::path p = root / pathWithExtension;
    // With an error code, a file system failure counts as no file here and the search moves on to
    // the next root.
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
  }
  return {};
}

bool Content::Exists(const std::string& path, const std::string& extension) {
  return !Resolve(path + extension).empty();
}

namespace {

// The parser keeps the last of repeated keys; content that names a key twice is a mistake to report.
class DuplicateKeyCheck {
 public:
  // Called by the parser for its events. open_ counts the open objects, and keys_[open_ - 1] holds
  // the names seen in the innermost one. In {"a": {"b": 1}, "a": 2} the inner object uses
  // keys_[1]; once it closes, open_ is 1 again and the second "a" is found in keys_[0].
  bool operator()(int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        // Lists of closed objects are cleared and reused, so the vector grows only to the deepest
        // nesting.
        if (open_ == keys_.size()) keys_.emplace_back();
        keys_[open_++].clear();
        break;
      case Json::parse_event_t::object_end:
        --open_;
        break;
      case Json::parse_event_t::key: {
        auto& seen = keys_[open_ - 1];
        const auto& key = parsed.get_ref<const std::string&>();
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
          duplicate_ = key;
          throw ContentError("", ContentErrorCode::Duplicate);  // stops the parse; replaced by the caller
        }
        seen.push_back(key);
        break;
      }
      default:
        break;
    }
    // True tells the parser to keep the value.
    return true;
  }
  const std::string& duplicate() const { return duplicate_; }

 private:
  std::vector<std::vector<std::string>> keys_;  // per open object
  size_t open_ = 0;
  std::string duplicate_;
};

// "parse error at line 3, column 7: syntax error ..." without the library's "[json.exception...]" tag.
std::string ParseErrorText(const std::exception& e) {
  std::string what = e.what();
  if (auto close = what.find("] "); what.rfind("[json.exception", 0) == 0 && close != std::string::npos)
    what.erase(0, close + 2);
  return what;
}

}  // namespace

namespace {
// Returns quietly when nothing is there, so callers can go on to their own not-found error.
void ThrowIfNotAFile(const std::string& pathWithExtension) {
  if (!ValidContentPath(pathWithExtension)) return;
  std::error_code ec;
  for (auto& root : C().roots)
    if (fs::exists(root / pathWithExtension, ec) && !fs::is_regular_file(root / pathWithExtension, ec))
      throw ContentError("content file '" + pathWithExtension + "' is not a regular file",
                         ContentErrorCode::Unreadable, pathWithExtension);
}
}  // namespace

std::string Content::ReadText(const std::string& path) {
  fs::path file = Resolve(path);
  if (file.empty()) {
    ThrowIfNotAFile(path);
    throw ContentError("content file '" + path + "' not found", ContentErrorCode::NotFound, path);
  }
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  // If the size cannot be read, this check is skipped and opening the file decides.
  if (!ec && size > MAX_CONTENT_FILE_BYTES)
    throw ContentError(path + ": " + std::to_string(size) + " bytes; a content file holds at most " +
                           std::to_string(MAX_CONTENT_FILE_BYTES >> 20) + " MiB",
                       ContentErrorCode::Unreadable, path);
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw ContentError("content file '" + path + "' cannot be read", ContentErrorCode::Unreadable, path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::shared_ptr<Json> Content::ReadJson(const std::string& path) {
  const std::string text = ReadText(path);
  DuplicateKeyCheck check;
  try {
    // Passed by reference because the parser copies its callback, and the handler below reads the
    // duplicate name from this very object. The last two arguments turn on exceptions and allow
    // comments in the JSON.
    return std::make_shared<Json>(Json::parse(text, std::ref(check), true, true));
  } catch (const ContentError&) {
    throw ContentError(path + ": malformed JSON: key '" + check.duplicate() + "' given twice in one object",
                       ContentErrorCode::Malformed, path);
  } catch (const Json::exception& e) {
    throw ContentError(path + ": malformed JSON: " + ParseErrorText(e), ContentErrorCode::Malformed, path);
  }
}

Object* Content::LoadAny(const std::string& path, std::type_index type) {
  auto& c = C();
  auto key = std::make_pair(path, type);
  if (auto it = c.cache.find(key); it != c.cache.end()) {
    // A null Ref means the asset was freed since; the entry is dropped and the file loaded again.
    if (Object* o = it->second.get()) return o;
    c.cache.erase(it);
  }
  auto lit = c.loaders.find(type);
  if (lit == c.loaders.end())
    throw ContentError(path + ": no loader for this kind of asset (" + std::string(type.name()) + ")",
                       ContentErrorCode::UnknownType, path);
  const LoaderEntry& entry = lit->second;
  if (!ValidContentPath(path))
    throw ContentError("'" + path + "' is not a valid content path", ContentErrorCode::InvalidPath, path);

  fs::path file;
  std::string ext;
  // Extensions take precedence over roots: the first extension is looked for in each root before
  // the second is tried.
  for (auto& e : entry.extensions) {
    file = Resolve(path + e);
    if (!file.empty()) {
      ext = e;
      break;
    }
  }
  if (file.empty()) {
    // Names the problem when something that is not a file (a folder) sits where the file should be.
    std::string tried;
    for (auto& e : entry.extensions) {
      ThrowIfNotAFile(path + e);
      tried += (tried.empty() ? "'" : " or '") + path + e + "'";
    }
    throw ContentError("content file " + tried + " not found", ContentErrorCode::NotFound,
                       path + entry.extensions.front());
  }
  // Compares files, not asset types. When a.json refers to b.json and that refers back to a.json,
  // both are on the list and the second request for a.json stops here instead of recursing.
  if (std::find(c.loading.begin(), c.loading.end(), path + ext) != c.loading.end())
    throw ContentError(path + ext + ": refers to itself", ContentErrorCode::SelfReference, path + ext);
  // Each file a file refers to is loaded inside its loader: a long enough chain overflowed the stack.
  if (c.loading.size() >= MAX_LOAD_NESTING)
    throw ContentError(c.loading.front() + ": files refer to files more than " +
                           std::to_string(MAX_LOAD_NESTING) + " deep (" + c.loading.front() + " ... " + path +
                           ext + ")",
                       ContentErrorCode::TooDeep, c.loading.front());

  LoadContext ctx;
  ctx.file = path + ext;
  LoadRequest req;
  req.path = path;
  req.file = file;
  req.ctx = &ctx;
  // Owns the document until LoadAny returns, since req.json is a plain pointer to it. With an
  // extension other than .json, req.json is not assigned.
  std::shared_ptr<Json> json;
  if (ext == ".json") {
    json = ReadJson(path + ext);
    req.json = json.get();
  }
  // From here each way out must pop this entry, or later loads of the file would be reported as
  // referring to themselves.
  c.loading.push_back(path + ext);
  Object* obj = nullptr;
  try {
    obj = entry.loader(req);
  } catch (const ContentError& e) {
    c.loading.pop_back();
    // Loaders that throw without naming a file fail in the one being loaded.
    if (e.file().empty()) throw ContentError(ctx.file + ": " + e.what(), e.code(), ctx.file);
    // The error already names a file, possibly one deeper in the chain, so it passes through
    // unchanged.
    throw;
  } catch (const std::exception& e) {
    c.loading.pop_back();
    throw ContentError(ctx.file + ": " + e.what(), ContentErrorCode::Invalid, ctx.file);
  }
  c.loading.pop_back();
  if (!obj) throw ContentError(ctx.file + ": loader returned nothing", ContentErrorCode::Invalid, ctx.file);
  if (obj->name.empty()) obj->name = BaseName(path);
  // Stored after success, so a failed load is tried afresh on the next request.
  c.cache[key] = obj;
  return obj;
}

std::vector<std::string> Content::List(const std::string& folder, const std::string& extension) {
  std::vector<std::string> names;
  if (!ValidContentPath(folder)) return names;
  for (auto& root : C().roots) {
    fs::path dir = root / folder;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    for (auto& e : fs::directory_iterator(dir, ec)) {
      if (!e.is_regular_file()) continue;
      std::string fn = e.path().filename().string();
      // The name must be longer than the extension: "chime.json" is listed as "chime", while a
      // file called just ".json" is skipped.
      if (fn.size() <= extension.size() || fn.compare(fn.size() - extension.size(), extension.size(), extension))
        continue;
      names.push_back(fn.substr(0, fn.size() - extension.size()));
    }
  }
  std::sort(names.begin(), names.end());  // bytewise: std::string compares chars as unsigned
  // A name present in two roots is listed once; Resolve later picks the file from the earlier
  // root.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (auto& n : names) n = folder + "/" + n;
  return names;
}

// A type without a loader is an error, but a missing or invalid folder gives an empty result.
std::vector<Object*> Content::LoadAllAny(const std::string& folder, std::type_index type) {
  auto lit = C().loaders.find(type);
  if (lit == C().loaders.end())
    throw ContentError(folder + ": no loader for this kind of asset", ContentErrorCode::UnknownType, folder);
  std::vector<std::string> paths;
  for (auto& ext : lit->second.extensions) {
    for (auto& p : List(folder, ext)) paths.push_back(p);
    // A folder named like an asset file is a broken install, not something to skip in silence.
    if (!ValidContentPath(folder)) continue;
    for (auto& root : C().roots) {
      std::error_code ec;
      for (auto& e : fs::directory_iterator(root / folder, ec)) {
        const std::string fn = e.path().filename().string();
        if (fn.size() > ext.size() && fn.compare(fn.size() - ext.size(), ext.size(), ext) == 0 &&
            !e.is_regular_file(ec))
          throw ContentError("content file '" + folder + "/" + fn + "' is not a regular file",
                             ContentErrorCode::Unreadable, folder + "/" + fn);
      }
    }
  }
  std::sort(paths.begin(), paths.end());
  // An asset present with two extensions appears once; LoadAny then takes the extension registered
  // first.
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  std::vector<Object*> out;
  for (auto& p : paths) out.push_back(LoadAny(p, type));
  return out;
}

// Forgets the cached entries, so the next request for a path runs its loader again.
void Content::ClearCache() { C().cache.clear(); }

// --- node trees ---

namespace {

// Work recorded in pass 1 and done in pass 2. Both pointers are borrowed, so the JSON document and
// the built tree must outlive the list.
struct PendingFields {
  Component* component;
  const Json* json;
  std::vector<std::string> ignored;
  std::string where;  // for messages: node path and component type
};

// Node trees are walked recursively everywhere (building, cloning, activation); deeper files would
// overflow the stack.
constexpr int MAX_NODE_DEPTH = 128;

const std::vector<std::string> kNodeKeys = {"name",   "layer",    "active",   "position", "rotation",
                                            "scale",  "tag",      "components", "children", "template",
                                            "set",    "comment"};

// Reads member `key` of `j` into a T and hands it to `apply`; errors name the member.
template <class T, class Apply>
void ReadMember(const Json& j, const char* key, LoadContext& ctx, Apply&& apply) {
  const Json* v = fieldio::Member(j, key);
  // An absent member leaves the target untouched, which is how a clone keeps its template's value.
  if (!v) return;
  ctx.field_path.push_back(key);
  T value{};
  fieldio::Load(value, *v, ctx);
  apply(value);
  ctx.field_path.pop_back();
}

void ApplyNodeProps(Node* n, const Json& j, LoadContext& ctx) {
  ReadMember<std::string>(j, "name", ctx, [&](const std::string& v) { n->name = v; });
  ReadMember<int64_t>(j, "layer", ctx, [&](int64_t layer) {
    // Checked as 64 bits before narrowing: 4294967296 would turn into layer 0 as an int.
    if (layer < 0 || layer > 31) ctx.Fail(ContentErrorCode::OutOfRange, "layers are 0 to 31");
    n->SetLayer(static_cast<int>(layer));
  });
  ReadMember<bool>(j, "active", ctx, [&](bool a) { n->SetActive(a); });
  ReadMember<std::string>(j, "tag", ctx, [&](const std::string& v) { n->tag = v; });
  ReadMember<Vector3>(j, "position", ctx, [&](const Vector3& p) { n->SetLocalPosition(p); });
  ReadMember<Quaternion>(j, "rotation", ctx, [&](const Quaternion& q) { n->SetLocalRotation(q); });
  ReadMember<Vector3>(j, "scale", ctx, [&](const Vector3& v) { n->SetLocalScale(v); });
}

const ComponentType* TypeOf(const Json& j, LoadContext& ctx) {
  auto* t = fieldio::Member(j, "type");
  // The lookup below dereferences t, so Fail must not return.
  if (!t || !t->is_string()) ctx.Fail(ContentErrorCode::WrongType, "a component needs a \"type\"");
  const ComponentType* type = ComponentRegistry::Find(t->get<std::string>());
  if (!type)
    ctx.Fail(ContentErrorCode::UnknownType, "unknown component type '" + t->get<std::string>() + "'");
  return type;
}

void ReadEnabled(Component* c, const Json& j, LoadContext& ctx) {
  // On a node that is not active in the hierarchy SetEnabled just stores the flag, so no callback
  // runs before the fields are loaded.
  ReadMember<bool>(j, "enabled", ctx, [&](bool en) { c->SetEnabled(en); });
}

// Pass 1: nodes and components, fields recorded for pass 2 (references need the whole tree).
std::unique_ptr<Node> BuildNode(const Json& j, LoadContext& ctx, std::vector<PendingFields>& pending,
                                const std::string& path, int depth = 0) {
  if (!j.is_object()) ctx.Fail(ContentErrorCode::WrongType, "a node must be an object");
  // Depth counts from the outermost tree: a template used at depth 3 of a file with base 0 is
  // built with base 4, so its root counts as level 4. Level 128 still builds and 129 fails. With
  // no template reference above, the error is an ordinary one for this file.
  if (C().depth_base + depth > MAX_NODE_DEPTH) {
    const auto& chain = C().loading;
    if (C().depth_base == 0 || chain.empty())
      ctx.Fail(ContentErrorCode::TooDeep,
               "nodes nested deeper than " + std::to_string(MAX_NODE_DEPTH) + " levels");
    // Reported once, for the file the chain starts from, not wrapped by every template on the way.
    throw ContentError(chain.front() + ": nodes nested deeper than " + std::to_string(MAX_NODE_DEPTH) +
                           " levels through " + std::to_string(chain.size()) + " template references (" +
                           chain.front() + " ... " + chain.back() + ")",
                       ContentErrorCode::TooDeep, chain.front());
  }
  // A misspelt field fails here instead of being dropped in silence. Names starting with an
  // underscore are let through.
  for (auto it = j.begin(); it != j.end(); ++it)
    if (std::find(kNodeKeys.begin(), kNodeKeys.end(), it.key()) == kNodeKeys.end() && it.key()[0] != '_') {
      ctx.field_path.push_back(it.key());
      ctx.Fail(ContentErrorCode::UnknownField, "unknown node field");
    }

  std::unique_ptr<Node> node;
  if (auto* t = fieldio::Member(j, "template")) {
    ctx.field_path.push_back("template");
    if (!t->is_string()) ctx.Fail(ContentErrorCode::WrongType, "expected a content path");
    const int base = C().depth_base;
    // Put back after the load and also on a content error, because the nodes that follow still
    // count from the old base.
    C().depth_base = base + depth + 1;
    Template* tpl = nullptr;
    try {
      tpl = static_cast<Template*>(ctx.LoadAsset(*t, typeid(Template)));
    } catch (const ContentError& e) {
      C().depth_base = base;
      // A scene is not on the loading list, so a too-deep error from below names the first
      // template file instead. With base 0 no template reference encloses this tree, and the error
      // is restated for its own file.
      if (e.code() == ContentErrorCode::TooDeep && base == 0 && e.file() != ctx.file) {
        throw ContentError(ctx.file + ": nodes nested deeper than " + std::to_string(MAX_NODE_DEPTH) +
                               " levels through template references (" + t->get<std::string>() + " ...)",
                           ContentErrorCode::TooDeep, ctx.file);
      }
      throw;
    }
    C().depth_base = base;
    ctx.field_path.pop_back();
    // The template is cached and shared by its users, so this node's changes must go to a copy.
    node = CloneTree(tpl->root());
  } else {
    node = Node::CreateDetached("Node");
  }
  // Applied after cloning, so values given here override the template's.
  ApplyNodeProps(node.get(), j, ctx);

  if (auto* comps = fieldio::Member(j, "components")) {
    ctx.field_path.push_back("components");
    if (!comps->is_array()) ctx.Fail(ContentErrorCode::WrongType, "expected an array");
    for (size_t i = 0; i < comps->size(); ++i) {
      ctx.field_path.push_back("[" + std::to_string(i) + "]");
      const Json& cj = (*comps)[i];
      if (!cj.is_object()) ctx.Fail(ContentErrorCode::WrongType, "a component must be an object");
      const ComponentType* type = TypeOf(cj, ctx);
      Component* c = node->AddComponent(*type);
      ReadEnabled(c, cj, ctx);
      // The field path is saved as text now, because ctx has moved on by the time pass 2 reports
      // an error.
      pending.push_back({c, &cj, {"type", "enabled"}, ctx.FieldPath()});
      ctx.field_path.pop_back();
    }
    ctx.field_path.pop_back();
  }

  if (auto* sets = fieldio::Member(j, "set")) {
    ctx.field_path.push_back("set");
    if (!sets->is_array()) ctx.Fail(ContentErrorCode::WrongType, "expected an array");
    for (size_t i = 0; i < sets->size(); ++i) {
      ctx.field_path.push_back("[" + std::to_string(i) + "]");
      const Json& sj = (*sets)[i];
      if (!sj.is_object()) ctx.Fail(ContentErrorCode::WrongType, "expected an object");
      std::string sub;
      if (auto* p = fieldio::Member(sj, "path")) fieldio::Load(sub, *p, ctx);
      // An empty path means the node itself. The children listed in this file are attached further
      // down, so the search sees just the nodes that the template brought.
      Node* target = sub.empty() ? node.get() : node->Find(sub);
      if (!target) ctx.Fail(ContentErrorCode::MissingNode, "no node at path '" + sub + "' in the template");
      const ComponentType* type = TypeOf(sj, ctx);
      Component* c = nullptr;
      // Takes the first component of the type; a second one of the same type on that node cannot
      // be addressed this way.
      for (auto& x : target->components())
        if (&x->type() == type) {
          c = x.get();
          break;
        }
      if (!c) ctx.Fail(ContentErrorCode::MissingNode, "the node has no " + type->name + " to set fields on");
      ReadEnabled(c, sj, ctx);
      // Queued after the node's own "components", so if both give the same field of one component,
      // the value from "set" is loaded last.
      pending.push_back({c, &sj, {"type", "enabled", "path"}, ctx.FieldPath()});
      ctx.field_path.pop_back();
    }
    ctx.field_path.pop_back();
  }

  if (auto* kids = fieldio::Member(j, "children")) {
    ctx.field_path.push_back("children");
    if (!kids->is_array()) ctx.Fail(ContentErrorCode::WrongType, "expected an array");
    for (size_t i = 0; i < kids->size(); ++i) {
      ctx.field_path.push_back("[" + std::to_string(i) + "]");
      // The child joins its parent once its own subtree is complete. An error inside it frees the
      // parts built so far through their unique_ptrs.
      auto child = BuildNode((*kids)[i], ctx, pending, path.empty() ? "" : path + "/", depth + 1);
      Node::Attach(std::move(child), node.get());
      ctx.field_path.pop_back();
    }
    ctx.field_path.pop_back();
  }
  return node;
}

void LoadPendingFields(std::vector<PendingFields>& pending, LoadContext& ctx) {
  for (auto& p : pending) {
    const FieldSet& fields = p.component->type().fields;
    // A fresh copy for each component, so the field path of one does not show up in the errors of
    // the next. The copy carries resolve_node along.
    LoadContext sub = ctx;
    sub.field_path = {p.where};
    LoadFields(fields, p.component, *p.json, sub, p.ignored);
  }
}

// Paths start below the root: "./Body/Gun" and "Body/Gun" both look for Body/Gun from there, and
// an empty path or "." is the root itself.
Node* ResolveInTree(Node* root, const std::string& path) {
  if (path.empty() || path == ".") return root;
  std::string_view p = path;
  if (p.substr(0, 2) == "./") p.remove_prefix(2);
  return root->Find(p);
}

}  // namespace

std::unique_ptr<Node> Content::BuildTree(const Json& j, LoadContext& ctx) {
  std::vector<PendingFields> pending;
  auto root = BuildNode(j, ctx, pending, "");
  Node* r = root.get();
  LoadContext fctx = ctx;
  // The bare pointer stays valid while root owns the tree, which covers the whole field pass.
  fctx.resolve_node = [r](const std::string& path) { return ResolveInTree(r, path); };
  LoadPendingFields(pending, fctx);
  return root;
}

void Content::LoadBuildList() {
  auto json = ReadJson("scenes/build.json");
  auto fail = [] {
    throw ContentError("scenes/build.json: expected an array of scene names", ContentErrorCode::WrongType,
                       "scenes/build.json");
  };
  if (!json->is_array()) fail();
  std::vector<std::string> names;
  for (auto& n : *json) {
    if (!n.is_string()) fail();
    names.push_back(n.get<std::string>());
  }
  // Reached once each entry has proved to be a string, so a bad file leaves the previous list in
  // place.
  SceneManager::SetBuildList(std::move(names));
}

void Content::LoadSceneContent(Scene& scene, const std::string& name) {
  const std::string path = "scenes/" + name;
  auto json = ReadJson(path + ".json");
  LoadContext ctx;
  ctx.file = path + ".json";
  const Json* roots = fieldio::Member(*json, "roots");
  if (!roots || !roots->is_array()) ctx.Fail(ContentErrorCode::WrongType, "a scene needs a \"roots\" array");
  std::vector<PendingFields> pending;
  // Holds the roots until their fields are loaded. An error on the way frees them, and the scene
  // receives none of them.
  std::vector<std::unique_ptr<Node>> built;
  ctx.field_path.push_back("roots");
  for (size_t i = 0; i < roots->size(); ++i) {
    ctx.field_path.push_back("[" + std::to_string(i) + "]");
    built.push_back(BuildNode((*roots)[i], ctx, pending, ""));
    ctx.field_path.pop_back();
  }
  ctx.field_path.clear();
  std::vector<Node*> raw;
  for (auto& b : built) raw.push_back(b.get());
  // The first part of a path picks a root by name: "/Player/Gun" loses its slash, selects the root
  // Player and asks it for Gun, while "Player" gives the root itself. If two roots share a name,
  // the first is used.
  ctx.resolve_node = [raw](const std::string& p) -> Node* {
    std::string_view v = p;
    while (!v.empty() && v.front() == '/') v.remove_prefix(1);
    size_t slash = v.find('/');
    std::string_view first = v.substr(0, slash);
    for (Node* r : raw)
      if (r->name == first) return slash == std::string_view::npos ? r : r->Find(v.substr(slash + 1));
    return nullptr;
  };
  // Runs after the last root is built, since a field in the first root may refer to a node in any
  // other.
  LoadPendingFields(pending, ctx);
  for (auto& b : built) scene.AddRoot(std::move(b));
}

Node* Instantiate(const Template* tpl, Node* parent) { return tpl ? Instantiate(tpl->root(), parent) : nullptr; }

// Templates are node files.
static const bool kTemplateLoader = [] {
  // No extensions are given, so RegisterLoader falls back to .json and LoadAny has parsed the file
  // into req.json before this runs.
  Content::RegisterLoader(typeid(Template), "Template", [](const Content::LoadRequest& req) -> Object* {
    auto root = Content::BuildTree(*req.json, *req.ctx);
    return NewAsset<Template>(std::move(root));
  });
  return true;
}();

}  // namespace engine
