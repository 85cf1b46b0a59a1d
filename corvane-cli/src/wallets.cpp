// Wallets kept on this device: created from a fresh recovery phrase or imported
// from a phrase or a private key. Secrets are sealed with a device key before
// they are written; the public records (name, type, addresses) are what every
// answer shows. The "Keychain" is a second store standing in for the macOS
// Keychain, holding backups that survive a wallet's deletion.
#include "base/ids.h"
#include "base/timeutil.h"
#include "keys.h"
#include "store.h"
#include "tools.h"

namespace cv {
namespace {

// Each file holds one object: {"wallets": [...]}, {"items": [...]} for the backups, and {"key":
// ...} with the device key in base64.
constexpr const char* kWallets = "wallets.json";
constexpr const char* kKeychain = "keychain.json";
constexpr const char* kDeviceKey = "wallet-key.json";

// For failures of the stored files rather than of the request, hence status 500 where fail would
// give 400.
std::unexpected<ToolError> io(const std::string& e) { return fail(e, 500); }

std::expected<Store, ToolError> store() {
  auto s = Store::open();
  if (!s) return fail(s.error());
  return *s;
}

// The device key, created on first use. Call with the store lock held.
std::expected<std::string, ToolError> device_key(const Store& s) {
  auto doc = s.read(kDeviceKey);
  if (!doc) return io(doc.error());
  // An existing key file that does not decode to 32 bytes is an error and is not replaced: a new
  // key could not open the secrets already sealed with the old one.
  if (doc->is_object()) {
    auto k = ids::base64_decode(doc->value("key", ""));
    if (k && k->size() == 32) return *k;
    return io(s.path(kDeviceKey).string() + " is damaged");
  }
  // Reached when the file is missing, which reads as null. The key is written before it is
  // returned, so no secret gets sealed with a key that failed to reach the disk.
  std::string key = ids::random_bytes(32);
  if (auto w = s.write(kDeviceKey, ojson{{"key", ids::base64(key)}}); !w) return io(w.error());
  return key;
}

// Gives a copy of the list, empty when the file does not exist yet, so the first wallet needs no
// special case. Changes to the copy count only after save_list.
std::expected<ojson, ToolError> load_list(const Store& s, const char* file, const char* member) {
  auto doc = s.read(file);
  if (!doc) return io(doc.error());
  if (doc->is_object() && (*doc)[member].is_array()) return (*doc)[member];
  return ojson::array();
}

// Replaces the whole file with this one member, so pass the complete list. Call it under the same
// StoreLock as the load_list the items came from, or a change made by another run in between is
// lost.
std::expected<void, ToolError> save_list(const Store& s, const char* file, const char* member, const ojson& items) {
  if (auto w = s.write(file, ojson{{member, items}}); !w) return io(w.error());
  return {};
}

// Copies chosen fields instead of removing the secret, so a field added to the stored record stays
// out of answers until it is named here. The record must already hold all four fields.
ojson public_record(const ojson& w) {
  return ojson{{"name", w["name"]}, {"type", w["type"]}, {"addresses", w["addresses"]}, {"createdAt", w["createdAt"]}};
}

// The match is exact, including case. The pointer leads into `items`, so adding to that list may
// invalidate it; writing through it changes the list itself.
ojson* find_named(ojson& items, const std::string& name) {
  for (auto& w : items)
    if (w.value("name", "") == name) return &w;
  return nullptr;
}

// Returns the trimmed name, which callers must use in place of their input: "  main " gives b = 2
// and e = 5, so four characters are kept, "main".
std::expected<std::string, ToolError> check_name(std::string name) {
  size_t b = name.find_first_not_of(" \t"), e = name.find_last_not_of(" \t");
  name = b == std::string::npos ? "" : name.substr(b, e - b + 1);
  if (name.empty()) return fail("a wallet name cannot be blank");
  if (name.size() > 64) return fail("a wallet name has at most 64 characters");
  // Read as unsigned because the bytes of non-ASCII UTF-8 text are 0x80 and up; as signed values
  // they would be negative and count as control characters.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return fail("a wallet name cannot hold control characters");
  return name;
}

// Takes the lowest free number, so gaps are filled: with wallet-1 and wallet-3 present the result
// is wallet-2. Call it under the lock that also covers saving the name.
std::string next_free_name(const ojson& items) {
  for (int i = 1;; ++i) {
    std::string n = "wallet-" + std::to_string(i);
    bool used = false;
    for (auto& w : items) used = used || w.value("name", "") == n;
    if (!used) return n;
  }
}

// Adds a wallet made from a secret; the lock is held by the caller.
ToolResult add_wallet(const Store& s, const ojson& params, const std::string& type, const std::string& secret,
                      const ojson& addresses) {
  auto items = load_list(s, kWallets, "wallets");
  if (!items) return std::unexpected(items.error());
  std::string name;
  // An empty name counts as none and gets a generated one, while a name made of blanks goes to
  // check_name and is refused.
  if (has_param(params, "name") && !param_str(params, "name").empty()) {
    auto n = check_name(param_str(params, "name"));
    if (!n) return std::unexpected(n.error());
    name = *n;
    if (find_named(*items, name)) return fail("a wallet named '" + name + "' already exists", 409);
  } else {
    name = next_free_name(*items);
  }
  // Equal addresses mark the same wallet whatever its name, so importing a phrase again is refused
  // with the name it already has.
  for (auto& w : *items)
    if (w["addresses"] == addresses)
      return fail("this wallet is already here, named '" + w.value("name", "") + "'", 409);
  // Fetched after the checks, so a refused wallet does not cause a device key to be created.
  auto key = device_key(s);
  if (!key) return std::unexpected(key.error());
  ojson record = {{"name", name},
                  {"type", type},
                  {"addresses", addresses},
                  {"createdAt", timeutil::now_rfc3339()},
                  {"secret", seal(*key, secret)}};
  items->push_back(record);
  // The wallet counts as added only once this write succeeds; on failure the caller gets the error
  // and no record.
  if (auto r = save_list(s, kWallets, "wallets", *items); !r) return std::unexpected(r.error());
  return public_record(record);
}

// Takes no lock: files are replaced by a rename, so a reader sees either the old list or the new
// one, whole.
ToolResult wallet_list(const ojson&) {
  auto s = store();
  if (!s) return std::unexpected(s.error());
  auto items = load_list(*s, kWallets, "wallets");
  if (!items) return std::unexpected(items.error());
  ojson out = ojson::array();
  for (auto& w : *items) out.push_back(public_record(w));
  return out;
}

// The answer carries the public record without the phrase; wallet_export is what shows it later.
// The phrase is stored inside a JSON object because export parses the opened secret and copies its
// fields.
ToolResult wallet_create(const ojson& p) {
  auto s = store();
  if (!s) return std::unexpected(s.error());
  std::string phrase = new_mnemonic();
  ojson secret = {{"mnemonic", phrase}};
  // Held until add_wallet returns, so its name check, the creation of a device key and the write
  // form one step.
  StoreLock lock(*s);
  return add_wallet(*s, p, "hd", secret.dump(), seed_addresses(mnemonic_seed(phrase)));
}

ToolResult wallet_import(const ojson& p) {
  bool has_phrase = has_param(p, "mnemonic"), has_key = has_param(p, "key");
  // Equal flags mean both were given or neither was, and both cases are refused.
  if (has_phrase == has_key) return fail("`wallet import` needs either --mnemonic or --key");
  auto s = store();
  if (!s) return std::unexpected(s.error());
  if (has_phrase) {
    // The normalized phrase is used for the stored secret and for the addresses, so a later export
    // shows exactly the words the addresses came from.
    auto phrase = normalize_mnemonic(param_str(p, "mnemonic"));
    if (!phrase) return fail(phrase.error());
    StoreLock lock(*s);
    return add_wallet(*s, p, "hd", ojson{{"mnemonic", *phrase}}.dump(), seed_addresses(mnemonic_seed(*phrase)));
  }
  std::string key = param_str(p, "key");
  std::string chain = param_str(p, "chain");
  // A guess from the length alone: 64 characters fit 32 bytes in hex and 66 leave room for "0x",
  // so those count as ethereum and anything else as solana. A key for another chain needs --chain.
  if (chain.empty()) chain = (key.size() == 64 || key.size() == 66) ? "ethereum" : "solana";
  std::string normalized;
  // Checks the key and also fills `normalized`, which is the form that gets sealed; use it only
  // after the error check.
  auto addresses = key_addresses(key, chain, &normalized);
  if (!addresses) return fail(addresses.error());
  StoreLock lock(*s);
  // The chain is sealed next to the key because the key alone does not tell which chain it was
  // imported for.
  return add_wallet(*s, p, "imported", ojson{{"privateKey", normalized}, {"chain", chain}}.dump(), *addresses);
}

// Changes the wallet list alone; a Keychain backup is only looked up here and stays, so
// keychain_restore can bring the wallet back.
ToolResult wallet_delete(const ojson& p) {
  auto s = store();
  if (!s) return std::unexpected(s.error());
  std::string name = param_str(p, "wallet");
  // Taken before both files are read, so a backup cannot be removed by another lock holder between
  // the check below and the write.
  StoreLock lock(*s);
  auto items = load_list(*s, kWallets, "wallets");
  if (!items) return std::unexpected(items.error());
  if (!find_named(*items, name)) return fail("no wallet named '" + name + "'");
  auto backups = load_list(*s, kKeychain, "items");
  if (!backups) return std::unexpected(backups.error());
  // Deleting the only copy of a secret would lose the funds behind it.
  if (!find_named(*backups, name) && !p.value("force", false))
    return fail("wallet '" + name +
                    "' has no Keychain backup: back it up first (`corvane wallet keychain backup --wallet " + name +
                    "`) or pass --force",
                409);
  // Builds a new list without the wallet instead of erasing from the one being walked.
  ojson kept = ojson::array();
  for (auto& w : *items)
    if (w.value("name", "") != name) kept.push_back(w);
  if (auto r = save_list(*s, kWallets, "wallets", kept); !r) return std::unexpected(r.error());
  return ojson{{"deleted", true}, {"wallet", name}};
}

ToolResult wallet_rename(const ojson& p) {
  auto s = store();
  if (!s) return std::unexpected(s.error());
  std::string from = param_str(p, "wallet");
  // The new name is trimmed and checked before the lock is taken. The old one is used as given,
  // since it must match a stored name exactly.
  auto to = check_name(param_str(p, "name"));
  if (!to) return std::unexpected(to.error());
  StoreLock lock(*s);
  auto items = load_list(*s, kWallets, "wallets");
  if (!items) return std::unexpected(items.error());
  ojson* w = find_named(*items, from);
  if (!w) return fail("no wallet named '" + from + "'");
  // Renaming a wallet to its present name is allowed; without the first test it would collide with
  // itself.
  if (*to != from && find_named(*items, *to)) return fail("a wallet named '" + *to + "' already exists", 409);
  (*w)["name"] = *to;
  ojson out = public_record(*w);
  // `w` points into `items`, so the new name set through it is part of what is written here.
  if (auto r = save_list(*s, kWallets, "wallets", *items); !r) return std::unexpected(r.error());
  return out;
}

// Answers with the secret in the clear, which is why its entry in the tool table is marked
// terminal_only.
ToolResult wallet_export(const ojson& p) {
  auto s = store();
  if (!s) return std::unexpected(s.error());
  std::string name = param_str(p, "wallet");
  // Needed although no wallet changes, because device_key may write the key file.
  StoreLock lock(*s);
  auto items = load_list(*s, kWallets, "wallets");
  if (!items) return std::unexpected(items.error());
  ojson* w = find_named(*items, name);
  if (!w) return fail("no wallet named '" + name + "'");
  auto key = device_key(*s);
  if (!key) return std::unexpected(key.error());
  auto secret = unseal(*key, (*w)["secret"]);
  if (!secret) return io("cannot open the secret of '" + name + "': " + secret.error());
  ojson out = {{"name", name}, {"type", (*w)["type"]}};
  // The fields depend on how the wallet was made: a phrase gives `mnemonic`, an imported key gives
  // `privateKey` and `chain`. They are added after the name and type.
  ojson fields = ojson::parse(*secret);
  for (auto& [k, v] : fields.items()) out[k] = v;
  return out;
}

// Gives names alone; the sealed secrets in the backup records stay out of the answer.
ToolResult keychain_list(const ojson&) {
  auto s = store();
  if (!s) return std::unexpected(s.error());
  auto backups = load_list(*s, kKeychain, "items");
  if (!backups) return std::unexpected(backups.error());
  ojson names = ojson::array();
  for (auto& b : *backups) names.push_back(b["name"]);
  return ojson{{"wallets", names}};
}

// Copies one named wallet or all of them into the backup list. A name that cannot be backed up
// goes to `skipped` with a reason and does not fail the call, so callers must look at both lists.
ToolResult keychain_backup(const ojson& p) {
  auto s = store();
  if (!s) return std::unexpected(s.error());
  StoreLock lock(*s);
  auto items = load_list(*s, kWallets, "wallets");
  if (!items) return std::unexpected(items.error());
  auto backups = load_list(*s, kKeychain, "items");
  if (!backups) return std::unexpected(backups.error());
  ojson backed = ojson::array(), skipped = ojson::array();
  std::vector<std::string> names;
  if (has_param(p, "wallet")) names.push_back(param_str(p, "wallet"));
  else
    for (auto& w : *items) names.push_back(w.value("name", ""));
  for (auto& name : names) {
    ojson* w = find_named(*items, name);
    if (!w) {
      skipped.push_back(ojson{{"name", name}, {"reason", "no wallet named '" + name + "'"}});
      continue;
    }
    if ((*w).value("type", "") == "hardware") {
      skipped.push_back(ojson{{"name", name}, {"reason", "a hardware wallet keeps its keys on the device"}});
      continue;
    }
    // The full record is copied with its secret still sealed, so a restored wallet opens only with
    // the same device key; the backup does not include that key.
    ojson copy = *w;
    copy["backedUpAt"] = timeutil::now_rfc3339();
    // A newer backup takes the place of the one with the same name, so repeated runs do not pile
    // up copies.
    if (ojson* old = find_named(*backups, name)) *old = copy;
    else backups->push_back(copy);
    backed.push_back(name);
  }
  // One write covers the whole batch, and nothing is written when every name was skipped.
  if (!backed.empty())
    if (auto r = save_list(*s, kKeychain, "items", *backups); !r) return std::unexpected(r.error());
  return ojson{{"backedUp", backed}, {"skipped", skipped}};
}

// The reverse of keychain_backup: copies records back into the wallet list and leaves the backups
// in place. A wallet that is already here is not overwritten but reported as skipped.
ToolResult keychain_restore(const ojson& p) {
  auto s = store();
  if (!s) return std::unexpected(s.error());
  StoreLock lock(*s);
  auto items = load_list(*s, kWallets, "wallets");
  if (!items) return std::unexpected(items.error());
  auto backups = load_list(*s, kKeychain, "items");
  if (!backups) return std::unexpected(backups.error());
  ojson restored = ojson::array(), skipped = ojson::array();
  std::vector<std::string> names;
  if (has_param(p, "wallet")) names.push_back(param_str(p, "wallet"));
  else  // every backup whose wallet is missing here
    for (auto& b : *backups)
      if (!find_named(*items, b.value("name", ""))) names.push_back(b.value("name", ""));
  for (auto& name : names) {
    ojson* b = find_named(*backups, name);
    if (!b) {
      skipped.push_back(ojson{{"name", name}, {"reason", "no Keychain backup named '" + name + "'"}});
      continue;
    }
    // Checked again for each name because `items` grows in this loop; it also covers a name given
    // by the caller, which was not filtered above.
    if (find_named(*items, name)) {
      skipped.push_back(ojson{{"name", name}, {"reason", "a wallet named '" + name + "' already exists"}});
      continue;
    }
    ojson w = *b;
    // The time belongs to the backup; without it the record has the same fields as before it was
    // backed up.
    w.erase("backedUpAt");
    // Adding to `items` leaves `b` valid, since that points into `backups`.
    items->push_back(w);
    restored.push_back(public_record(w));
  }
  if (!restored.empty())
    if (auto r = save_list(*s, kWallets, "wallets", *items); !r) return std::unexpected(r.error());
  return ojson{{"restored", restored}, {"skipped", skipped}};
}

// Works on the backup file alone, so a wallet of that name on this device is kept. An unknown name
// is an error here, not a skipped entry.
ToolResult keychain_delete(const ojson& p) {
  auto s = store();
  if (!s) return std::unexpected(s.error());
  std::string name = param_str(p, "wallet");
  StoreLock lock(*s);
  auto backups = load_list(*s, kKeychain, "items");
  if (!backups) return std::unexpected(backups.error());
  if (!find_named(*backups, name)) return fail("no Keychain backup named '" + name + "'");
  ojson kept = ojson::array();
  for (auto& b : *backups)
    if (b.value("name", "") != name) kept.push_back(b);
  if (auto r = save_list(*s, kKeychain, "items", kept); !r) return std::unexpected(r.error());
  return ojson{{"deleted", true}, {"wallet", name}};
}

// Takes an array of public records. A wallet "main" of type "hd" gives the line "main (hd)", then
// one indented "chain: address" line for each address.
std::string list_text(const ojson& r) {
  if (r.empty()) return "No wallets yet. Create one with `corvane wallet create`.\n";
  std::string out;
  for (auto& w : r) {
    out += w.value("name", "") + " (" + w.value("type", "") + ")\n";
    for (auto& [chain, addr] : w["addresses"].items()) out += "  " + chain + ": " + addr.get<std::string>() + "\n";
  }
  return out;
}

// Wraps the one record in an array so list_text can print it below the sentence, as in "Created
// wallet 'main'."
std::string wallet_text(const std::string& verb, const ojson& w) {
  return verb + " wallet '" + w.value("name", "") + "'.\n" + list_text(ojson::array({w}));
}

}  // namespace

// Entries fill Tool by position: name, summary, parameters, terminal_only, run, text. Keep each
// name and parameter key in step with what the function reads through param_str. A nullptr text
// means pretty JSON.
void add_wallet_tools(std::vector<Tool>& out) {
  // Shared by the tools that must have a wallet name. As it is required, normalize_params refuses
  // a missing or empty one before the tool runs.
  const Param wallet{"wallet", "string", "the wallet's name", true};
  out.push_back(
      {"wallet_list", "The wallets on this device with their addresses by chain.", {}, false, wallet_list, list_text});
  out.push_back({"wallet_create",
                 "Create a wallet from a fresh 12-word recovery phrase (EVM chains, Solana, Bitcoin, Tron).",
                 {{"name", "string", "a name for the wallet (default wallet-N)", false}},
                 false,
                 wallet_create,
                 [](const ojson& w) { return wallet_text("Created", w); }});
  // `mnemonic` and `key` are both optional here because a Param cannot say "exactly one of these";
  // wallet_import checks that itself.
  out.push_back({"wallet_import",
                 "Import a wallet from a recovery phrase, or from a private key for one chain.",
                 {{"name", "string", "a name for the wallet (default wallet-N)", false},
                  {"mnemonic", "string", "a 12- to 24-word recovery phrase", false},
                  {"key", "string", "a private key (hex for EVM chains, Bitcoin, Tron; base58 for Solana)", false},
                  {"chain", "string", "the key's chain, e.g. ethereum or solana", false}},
                 false,
                 wallet_import,
                 [](const ojson& w) { return wallet_text("Imported", w); }});
  out.push_back({"wallet_rename",
                 "Rename a wallet.",
                 {wallet, {"name", "string", "the new name", true}},
                 false,
                 wallet_rename,
                 [](const ojson& w) { return wallet_text("Renamed to", w); }});
  out.push_back({"wallet_delete",
                 "Delete a wallet from this device (refused without a Keychain backup unless forced).",
                 {wallet, {"force", "boolean", "delete even without a Keychain backup", false}},
                 false,
                 wallet_delete,
                 nullptr});
  // The `true` is terminal_only, set on this one wallet tool because its answer holds the secret.
  out.push_back({"wallet_export",
                 "Show a wallet's recovery phrase or private key (terminal only).",
                 {wallet},
                 true,
                 wallet_export,
                 nullptr});
  out.push_back(
      {"wallet_keychain_list", "Names of the wallets that have a Keychain backup.", {}, false, keychain_list, nullptr});
  out.push_back({"wallet_keychain_backup",
                 "Back a wallet (or every wallet) up to the Keychain.",
                 {{"wallet", "string", "the wallet's name (default: every wallet)", false}},
                 false,
                 keychain_backup,
                 nullptr});
  // Has its own optional `wallet` instead of the shared one, since leaving it out means every
  // backup whose wallet is missing.
  out.push_back({"wallet_keychain_restore",
                 "Restore a wallet (or every backed-up wallet missing here) from the Keychain.",
                 {{"wallet", "string", "the wallet's name (default: every backup)", false}},
                 false,
                 keychain_restore,
                 nullptr});
  out.push_back(
      {"wallet_keychain_delete", "Remove a wallet's Keychain backup.", {wallet}, false, keychain_delete, nullptr});
}

}  // namespace cv
