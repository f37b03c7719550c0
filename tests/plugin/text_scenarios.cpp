#include "plugin/text_scenarios.h"

#include <cstring>

#include "app/startup.h"
#include "base/notice.h"
#include "base/text.h"
#include "config/settings.h"
#include "engine/armor.h"
#include "engine/gpg.h"
#include "engine/gpg_version.h"
#include "filters/filters.h"
#include "filters/passphrase_cache.h"
#include "filters/signature_lines.h"
#include "keys/assigned_key.h"
#include "keys/keylist.h"
#include "keys/menu.h"
#include "keys/verified_key.h"
#include "standin/host_standin.h"
#include "standin/test_data.h"
#include "standin/test_util.h"
#include "ui/sent_key.h"
#include "ui/ui.h"

using namespace pellomar;

namespace texttest {

namespace {

// Asked anew at every call and not kept in a reference, because a test can replace the current
// host with a fresh one.
standin::Host& host() {
    return standin::Host::current();
}

// The size comes from the array's type, so the bound handed to copyText fits the field. A plain
// pointer does not compile here.
template <std::size_t N> void set(char (&field)[N], const std::string& value) {
    copyText(field, N, value.c_str());
}

// The settings as the store holds them when the start-up reads them.
void storeSettings(Stage& stage, const std::string& executable) {
    // Has to run before ModulesLoadedHook, which loads these values. The executable may be a path
    // where nothing exists; the templates still follow the gpg kind of the stage.
    host().setText(0, "Executable", executable);
    host().setText(0, "HomeDirectory", PluginSettings.HomeDirectory);
    host().setText(0, "Tempdir", stage.tempdir);
    const gpgtest::Templates t = gpgtest::templatesOf(stage.kind);
    for (auto [key, value] : {std::pair{"ListPublicKeys", t.listPublicKeys},
                              {"ListSecretKeys", t.listSecretKeys},
                              {"ImportPublicKey", t.importPublicKey},
                              {"ExportPublicKey", t.exportPublicKey},
                              {"DetectUserID", t.detectUserID},
                              {"Encrypt", t.encrypt},
                              {"Decrypt", t.decrypt}})
        host().setText(0, key, value);
}

// Has the form of a key list line, key id, comma, user id, so it is taken as a proper assignment
// and the failure comes later, when gpg looks for the key.
const char* const unknownKey = "DEADBEEFDEADBEEF, Nobody <nobody@example.org>";

// A contact with encryption on and a key that no keyring holds.
ContactHandle encryptingToUnknownKey() {
    ContactHandle contact = host().addContact();
    host().setText(contact, "KeyUserID", unknownKey);
    host().setByte(contact, "UseEncryption", 1);
    return contact;
}

// Hands a text to the receiving filter as the host would. Passphrase prompts are cancelled, so a
// scenario that needs the decrypted text has to cache the passphrase first.
void receive(Stage& stage, const std::string& text, ContactHandle contact = 0) {
    // The event takes a pointer to writable text, so the filter gets a local copy that lives until
    // the call is over.
    std::string body = text;
    ReceivedEvent event{};
    event.text = body.data();
    ChainCall call{};
    // Without a contact given, each call makes a new one, so no assigned key or earlier key block
    // plays a part.
    call.contact = contact ? contact : host().addContact();
    call.payload = reinterpret_cast<HostWord>(&event);
    stage.cancellingPrompts([&] { RecvMsgSvc(0x5A5A, reinterpret_cast<HostWord>(&call)); });
}

std::string exportedOwnerKey(Stage& stage) {
    // Runs gpg on the user's home through the shell and not through the plugin, so the block does
    // not depend on the plugin's templates or settings.
    std::string out = testutil::runShell(gpgtest::gpgCommand(stage.kind, stage.homes.own) +
                                         " --armor --export " + stage.homes.owner.keyId);
    // Anything gpg printed before the block is cut off. If there is no block the output is
    // returned whole, since substr with npos would throw.
    auto begin = out.find("-----BEGIN PGP PUBLIC KEY BLOCK-----");
    return begin == std::string::npos ? out : out.substr(begin);
}

const std::string warning = titleWarning, error = titleError, hint = settingsHint;

// A contact whose last key block (the owner's key) was listed, and whom the
// host calls Alice (or names not at all).
ContactHandle contactWhoSentAKey(Stage& stage, bool named) {
    ContactHandle contact = host().addContact();
    // The service returns the address of the name as its result, so the name is static and
    // outlives the call. A result of 0 stands for a contact without a name.
    host().setService("CList/GetContactDisplayName", [named](HostWord, HostWord) -> HostWord {
        static const char name[] = "Alice";
        return named ? reinterpret_cast<HostWord>(name) : 0;
    });
    // With the automatic import off, the received key is only listed for the contact, which is the
    // state the menu item and the dialog for a sent key start from.
    PluginSettings.AutoImportPublicKeys = 0;
    receive(stage, exportedOwnerKey(stage), contact);
    return contact;
}

// The keyring of the signed messages of tests/data/signatures, the user's
// passphrase cached, and a contact with the key of that fingerprint
// assigned (none: no key), marked verified or not.
void useSignatures(Stage& stage) {
    set(PluginSettings.HomeDirectory, gpgtest::signaturesHome(stage.kind));
    PluginSettings.StorePassphrases = 1;
    // The home has just changed, so both lists are read again. Otherwise signer would look for its
    // fingerprints among the keys of the home used before.
    refreshKeyList(secretKeyList);
    refreshKeyList(publicKeyList);
    // The signed messages are also encrypted to the user, and receive cancels prompts, so the
    // passphrase has to come from the cache.
    cachePassphrase(stage.homes.owner.userId.c_str(), stage.homes.owner.passphrase.c_str());
}
// Call useSignatures first, because the fingerprint is looked up in the public key list. A null
// fingerprint gives a contact without a key and goes only with verified being false, since the
// mark stores the fingerprint as it is.
ContactHandle signer(const char* fingerprint, bool verified) {
    ContactHandle contact = host().addContact();
    ListedKey listed;
    // The assignment stores the whole list line, as the options would, and not the fingerprint. A
    // key that is not listed leaves the contact without an assignment.
    if (fingerprint && findListedKey(publicKeyList, fingerprint, listed))
        host().setText(contact, "KeyUserID", listed.line);
    if (verified)
        host().setText(contact, "VerifiedKey", fingerprint);
    return contact;
}
// Full fingerprints of 40 hex digits of keys in the signatures home. The messages signed by the
// second and third key supply the texts about an expired and a revoked key.
constexpr const char* aliceKey = "FAEAAFDCC055E3772A05C4DE765E3CDC07AADDDA";
constexpr const char* bobKey = "8C98B24F242DFBD8BA40602022DC768CE3ED1078";
constexpr const char* carolKey = "1B6A40138C8B973C5DD7342B35FF9347000556B9";

} // namespace

// Builds a keyring in which one short key id fits two keys, and a contact assigned by that short
// id. The home is a temporary one that belongs to this object.
AmbiguousAssignment::AmbiguousAssignment(Stage& stage)
    : kind_(stage.kind), root_(gpgtest::makeTempDirectory("pmt")) {
    const std::string home = root_ + "/gnupg";
    // Works on a copy, so that the lookalike key never gets into the home that the other scenarios
    // share.
    gpgtest::copyHome(stage.homes.own, home);
    set(PluginSettings.HomeDirectory, home);
    const std::string lookalike = gpgtest::armoredBlock(
        testutil::readBytes(gpgtest::testKeyFile("lookalike-test-key.asc")), "PUBLIC KEY BLOCK");
    gpgImportPublicKey(lookalike.c_str());
    // The plugin tells an ambiguous assignment from its lists, so they are read again after the
    // import.
    refreshKeyList(publicKeyList);
    refreshKeyList(secretKeyList);
    contact = host().addContact();
    // Drops the first eight digits of the 16-digit key id: DEADBEEF00112233 would become 00112233,
    // the half that the lookalike key shares.
    host().setText(contact, "KeyUserID",
                   stage.homes.owner.keyId.substr(8) + ", " + stage.homes.owner.userId);
    host().setByte(contact, "UseEncryption", 1);
}

AmbiguousAssignment::~AmbiguousAssignment() {
    // The agent is stopped before its home is removed. PluginSettings.HomeDirectory still names
    // the folder afterwards, so the object has to live until the last gpg run that needs it.
    gpgtest::stopAgents(kind_, root_ + "/gnupg");
    gpgtest::removeTree(root_);
}

// Each entry holds a name, the texts expected and the function that brings them about. The texts
// are the English ones before anything is filled in, which is why one of them still has its %s.
// The table is built at the first call and lives until the program ends, so the reference stays
// valid.
const std::vector<Scenario>& pluginScenarios() {
    static const std::vector<Scenario> table = {
        {"StartUpWithoutGpg",
         {warning, "The Pellomar Plugin requires the Pellomar executable \"gpg.exe\".", hint,
          "Use Pellomar Encryption", "Send Pellomar Key"},
         [](Stage& stage) {
             // A folder that was never made, so gpg cannot be run from the stored path.
             storeSettings(stage, stage.tempdir + "/missing/gpg.exe");
             ModulesLoadedHook(0, 0);
             // The gpg runs of the start-up go on after the hook has returned. Without the wait
             // the scenario could end before they have had their say.
             waitForStartupRuns(60000);
         }},
        {"StartUpWithGpg",
         {"Use Pellomar Encryption", "Send Pellomar Key"},
         [](Stage& stage) {
             // The same steps with a gpg that works leave only the two menu items, with no
             // warning.
             storeSettings(stage, gpgtest::executableOf(stage.kind));
             ModulesLoadedHook(0, 0);
             waitForStartupRuns(60000);
         }},
        {"PublicKeyListFails",
         {error, "Could not generate a list of the public Pellomar keys.", hint},
         [](Stage&) {
             set(PluginSettings.ListPublicKeys, "--no-such-option");
             // gpg ends with an error at an option it does not know, so the refresh takes its
             // failing path although the executable itself is fine. The secret list, and later the
             // import, are made to fail in the same way.
             refreshKeyList(publicKeyList);
         }},
        {"SecretKeyListFails",
         {error, "Could not generate a list of the secret Pellomar keys.", hint},
         [](Stage&) {
             set(PluginSettings.ListSecretKeys, "--no-such-option");
             refreshKeyList(secretKeyList);
         }},
        {"NoOwnKeyToSend",
         {error, "Could not obtain the Pellomar user id.", hint},
         [](Stage&) { SendPublicKeySvc(host().addContact(), 0); }},
        {"OwnKeyNotExported",
         {error, "The export of your public key failed.", hint},
         [](Stage&) {
             // A user id is stored now, unlike in the scenario before, so the service gets past
             // that check and fails only when gpg finds no such key to export.
             host().setText(0, "KeyUserID", unknownKey);
             SendPublicKeySvc(host().addContact(), 0);
         }},
        {"EncryptionFails",
         {error, "Could not encrypt the message. It wasn't sent.", hint},
         [](Stage&) {
             // A writable array and not a literal, because the filter gets a plain address and may
             // treat the text as its own.
             char text[] = "hello";
             ChainCall call{};
             call.contact = encryptingToUnknownKey();
             // For sending, the payload is the text itself; for receiving it is a ReceivedEvent
             // that points to the text.
             call.payload = reinterpret_cast<HostWord>(text);
             SendMsgSvc(0x5A5A, reinterpret_cast<HostWord>(&call));
         }},
        {"RecipientNotDetected",
         {warning,
          "You received an encrypted message. Could not detect the user id of the public key, "
          "used to encrypt it.",
          hint},
         [](Stage& stage) {
             // Only gpg that cannot be run leaves the user id unknown.
             set(PluginSettings.Executable, stage.tempdir + "/missing/gpg.exe");
             receive(stage, testutil::minimalEncryptedMessage);
         }},
        {"DecryptedTextTooLong",
         {warning,
          "You received an encrypted message whose text is longer than 4 MB. It is not shown.",
          hint},
         [](Stage& stage) {
             // The passphrase from the cache: no prompt to answer.
             PluginSettings.StorePassphrases = 1;
             cachePassphrase(stage.homes.owner.userId.c_str(),
                             stage.homes.owner.passphrase.c_str());
             // 6 << 20 is 6291456 characters, above the limit of 4 MB, which is 4194304. One
             // repeated character compresses very well, so the message itself stays small and only
             // its decrypted text is too long.
             EncryptResult message =
                 gpgEncrypt(stage.homes.owner.keyId.c_str(), std::string(6 << 20, '0').c_str());
             receive(stage, message.armored.c_str());
         }},
        {"DecryptionFails",
         {warning, "You received an encrypted message that your gpg could not decrypt.", hint},
         [](Stage& stage) {
             // A message to the user whose data was changed on its way: the
             // cached passphrase opens its session key, with no prompt, and
             // gpg finds the data changed.
             PluginSettings.StorePassphrases = 1;
             cachePassphrase(stage.homes.owner.userId.c_str(),
                             stage.homes.owner.passphrase.c_str());
             const EncryptResult sent = gpgEncrypt(stage.homes.owner.keyId.c_str(), "words");
             // The armor is taken off and put on again around the change, so the damage lies in
             // the encrypted data and not in the armor.
             std::string bytes = testutil::bytesOf(sent.armored.c_str());
             // back() on an empty string is undefined, so an encryption that gave nothing is
             // passed on unchanged.
             if (!bytes.empty())
                 bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
             receive(stage, testutil::armored(bytes, ArmorKind::message));
         }},
        {"NotIntegrityProtected",
         {warning,
          "You received an encrypted message without integrity protection: whoever carried it "
          "could have changed it. It is not shown decrypted.",
          hint},
         [](Stage& stage) {
             // Encrypted data without modification detection (tag 9).
             const unsigned char data[] = {0xC9, 0x02, 0x00, 0x00};
             // The data holds zero bytes, so its length is given by sizeof; a search for a
             // terminating zero would stop too early.
             HostText message(armor(data, sizeof data, ArmorKind::message));
             receive(stage, message.c_str());
         }},
        {"NeedsANewerGpg",
         {warning,
          "You received an encrypted message in a newer form (AEAD) that your gpg cannot read. "
          "It needs gpg 2.2 or later.",
          hint},
         [](Stage& stage) {
             // AEAD encrypted data (tag 20), and a gpg older than 2.2 (the first
             // configuration's: gpg 1.4).
             GpgVersion version;
             gpgVersion(version);
             const unsigned char data[] = {0xD4, 0x03, 0x01, 0x09, 0x02};
             HostText message(armor(data, sizeof data, ArmorKind::message));
             receive(stage, message.c_str());
         }},
        {"KeysOfABlockMarked",
         {"You received a public key. It was added to your keyring.",
          "(the key you assigned to this contact)", "(NOT the key you assigned to this contact)",
          "This is not the key you assigned to this contact. Compare its fingerprint with the "
          "contact before you assign it."},
         [](Stage& stage) {
             // Both of the fixture's keys in one block, one of them assigned.
             PluginSettings.AutoImportPublicKeys = 1;
             ContactHandle contact = host().addContact();
             // Only the first key is assigned, so one received block brings up both marks, the one
             // for the assigned key and the one for the other.
             host().setText(contact, "KeyUserID",
                            stage.homes.owner.keyId + ", " + stage.homes.owner.userId);
             std::string out = testutil::runShell(gpgtest::gpgCommand(stage.kind, stage.homes.own) +
                                                  " --armor --export " + stage.homes.owner.keyId +
                                                  " " + stage.homes.colon.keyId);
             auto begin = out.find("-----BEGIN PGP PUBLIC KEY BLOCK-----");
             // Cuts off what stands before the block, as exportedOwnerKey does, and keeps the
             // output whole if no block was found.
             receive(stage, begin == std::string::npos ? out : out.substr(begin), contact);
         }},
        {"MessageForAPassphraseAlone",
         {"(this message was encrypted with a passphrase, not to a key)"},
         [](Stage& stage) {
             // Symmetric data alone: the prompt names no key (and is cancelled).
             const testutil::TempDir folder;
             testutil::writeBytes(folder.file("plain"), "words");
             // A gpg that leaves passphrases to its agent takes --passphrase only together with
             // the loopback mode, so that option is added just for those.
             testutil::runShell(
                 gpgtest::gpgCommand(stage.kind, stage.homes.own) +
                 " --batch --yes --armor --passphrase x" +
                 (gpgtest::usesAgent(stage.kind) ? " --pinentry-mode loopback" : "") +
                 " --output " + gpgtest::shellArgument(folder.file("message")) + " --symmetric " +
                 gpgtest::shellArgument(folder.file("plain")));
             // The expected text stands on the passphrase prompt, so it is enough that the prompt
             // opens; receive cancels it.
             receive(stage, testutil::readBytes(folder.file("message")));
         }},
        {"PublicKeyImported",
         {"You received a public key. It was added to your keyring."},
         [](Stage& stage) {
             // This setting alone separates this scenario from the next: the same block is
             // imported here and only announced there.
             PluginSettings.AutoImportPublicKeys = 1;
             receive(stage, exportedOwnerKey(stage));
         }},
        {"PublicKeyNotImported",
         {"You received a public key."},
         [](Stage& stage) {
             PluginSettings.AutoImportPublicKeys = 0;
             receive(stage, exportedOwnerKey(stage));
         }},
        {"PublicKeyImportFails",
         {"You received a public key.", "The import of the key failed.", hint},
         [](Stage& stage) {
             PluginSettings.AutoImportPublicKeys = 1;
             set(PluginSettings.ImportPublicKey, "--no-such-option");
             // The block is still recognised and announced, so the first text appears before the
             // failure of the import.
             receive(stage, exportedOwnerKey(stage));
         }},
        {"SecretKeyBlockReceived",
         {"You received a key block that holds a secret key. It was neither stored nor "
          "imported."},
         [](Stage& stage) {
             // A secret key packet, as far as its header tells.
             const unsigned char secretKey[] = {0x94, 0x01, 0x04};
             // Armored as a public key block although it holds a secret key packet. The refusal
             // therefore has to come from the packets and not from the armor's heading.
             HostText block(armor(secretKey, sizeof secretKey, ArmorKind::publicKey));
             receive(stage, block.c_str());
         }},
        {"ReceivedKeyIsNotTheAssignedOne",
         {"You received a public key. It was added to your keyring.",
          "This is not the key you assigned to this contact. Compare its fingerprint with the "
          "contact before you assign it."},
         [](Stage& stage) {
             PluginSettings.AutoImportPublicKeys = 1;
             ContactHandle contact = host().addContact();
             // The assigned id differs from the owner's, so the import succeeds and the advice to
             // compare fingerprints is added to it.
             host().setText(contact, "KeyUserID", unknownKey);
             receive(stage, exportedOwnerKey(stage), contact);
         }},
        {"OldKeyBlockReceived",
         {"You received a key block that holds a key of an old version (PGP 2), whose key id "
          "anybody can copy. It was neither stored nor imported."},
         [](Stage& stage) {
             // A public key packet of version 3, as far as its header tells.
             const unsigned char oldKey[] = {0x98, 0x01, 0x03};
             // Only the start of a packet, which is enough because the block is refused for its
             // key version before any import.
             HostText block(armor(oldKey, sizeof oldKey, ArmorKind::publicKey));
             receive(stage, block.c_str());
         }},
        {"SentKeyOffered",
         {"Use the Pellomar Key %s Sent"},
         [](Stage& stage) { PreBuildMenuHook(contactWhoSentAKey(stage, true), 0); }},
        {"SentKeyCancelled",
         {sentKeyCaption, sentKeySender, sentKeyWarning, sentKeyAdvice},
         [](Stage& stage) {
             ContactHandle contact = contactWhoSentAKey(stage, true);
             host().setText(contact, "KeyUserID", unknownKey);
             stage.cancellingPrompts([&] { UseSentKeySvc(contact, 0); });
         }},
        {"SentKeyNotInTheKeyListAfterItsImport",
         {sentKeyNoSender, "<none>", error,
          "The key you chose is not in your keyring after its import. Nothing was assigned.", hint},
         [](Stage& stage) {
             // The key is received while the list template still works. The template is broken
             // only afterwards, so the import succeeds but the list read after it is empty, and
             // the chosen key cannot be found.
             ContactHandle contact = contactWhoSentAKey(stage, false);
             set(PluginSettings.ListPublicKeys, "--no-such-option");
             stage.confirmingKeys([&] { UseSentKeySvc(contact, 0); });
         }},
        {"SignaturesByTheAssignedKey",
         {"Signed by the key assigned to this contact. Not verified: compare its fingerprint "
          "with the contact.",
          "The signature has EXPIRED. It was made by the key assigned to this contact (not "
          "verified).",
          "Signed by the key assigned to this contact (not verified), but that key has EXPIRED.",
          "Signed by the key assigned to this contact (not verified), but that key has been "
          "REVOKED.",
          "Signed by a key you do not have: the signature could not be checked.", "Key id:",
          "WARNING: a BAD signature: the text is not what the key signed.", "Not signed."},
         [](Stage& stage) {
             // Comes before every call of signer, which needs the lists of the signatures home.
             useSignatures(stage);
             const ContactHandle alice = signer(aliceKey, false);
             // All four messages go to the same contact, so the differences in the texts come from
             // the signatures and not from the assignment.
             for (const char* file : {"by-alice.asc", "expired-signature.asc",
                                      "alice-and-signer.asc", "bad-signature.asc"})
                 receive(stage, gpgtest::signedMessage(file), alice);
             receive(stage, gpgtest::signedMessage("by-bob.asc"), signer(bobKey, false));
             receive(stage, gpgtest::signedMessage("by-carol.asc"), signer(carolKey, false));
             // Encrypted but not signed, for the text that says so.
             receive(stage, gpgEncrypt(stage.homes.owner.keyId.c_str(), "plain").armored.c_str(),
                     alice);
         }},
        {"SignaturesByTheVerifiedKey",
         {"Signed by the key you verified for this contact.",
          "The signature has EXPIRED. It was made by the key you verified for this contact.",
          "Signed by the key you verified for this contact, but that key has EXPIRED.",
          "Signed by the key you verified for this contact, but that key has been REVOKED."},
         [](Stage& stage) {
             useSignatures(stage);
             // The same key as in the scenario before, now assigned and marked as verified, which
             // changes the wording from assigned to verified.
             const ContactHandle alice = signer(aliceKey, true);
             receive(stage, gpgtest::signedMessage("by-alice.asc"), alice);
             receive(stage, gpgtest::signedMessage("expired-signature.asc"), alice);
             receive(stage, gpgtest::signedMessage("by-bob.asc"), signer(bobKey, true));
             receive(stage, gpgtest::signedMessage("by-carol.asc"), signer(carolKey, true));
         }},
        {"SignaturesByAnotherKey",
         {"Signed by ANOTHER key, not the one assigned to this contact:",
          "The signature has EXPIRED. It was made by ANOTHER key, not the one assigned to this "
          "contact:",
          "Signed by ANOTHER key, not the one assigned to this contact, and that key has "
          "EXPIRED:",
          "Signed by ANOTHER key, not the one assigned to this contact, and that key has been "
          "REVOKED:"},
         [](Stage& stage) {
             useSignatures(stage);
             // With no key assigned, a signature by any key of the keyring counts as one by
             // another key.
             const ContactHandle nobody = signer(nullptr, false);
             for (const char* file :
                  {"by-alice-2048.asc", "expired-signature.asc", "by-bob.asc", "by-carol.asc"})
                 receive(stage, gpgtest::signedMessage(file), nobody);
         }},
        // What gpg's usual output of these messages does not hold: more
        // signatures than are kept, and one of an algorithm gpg lacks.
        {"SignaturesBeyondTheKeptOnes",
         {"The signature could not be checked: your gpg cannot read it.",
          "More signatures, not shown:", "Key id:"},
         [](Stage&) {
             // Filled by hand and given straight to the function that writes the lines, without a
             // gpg run or a received message.
             Signatures many;
             many.read = true;
             many.count = 1;
             // One signature is kept in the list and three more are only counted, which brings up
             // the line about signatures not shown.
             many.more = 3;
             copyText(many.list[0].keyId, sizeof many.list[0].keyId, "1122334455667788");
             many.list[0].state = SignatureState::uncheckable;
             platform::Buffer lines;
             appendSignatureLines(many, AssignedKey{}, VerifiedMark{}, lines);
         }},
        {"SignatureNotChecked",
         {"Signature not checked: the Decrypt template in use asks gpg for no status lines."},
         [](Stage& stage) {
             // The Decrypt template is replaced after this, and by one that asks for no status
             // lines. The message is still decrypted, but nothing tells the plugin about the
             // signature.
             useSignatures(stage);
             set(PluginSettings.Decrypt, gpgtest::earlierTemplatesOf(stage.kind).decrypt);
             receive(stage, gpgtest::signedMessage("by-alice.asc"), signer(aliceKey, false));
         }},
        {"SignatureCheckStopped",
         {warning,
          "You received an encrypted message whose signature is BAD or expired, and your gpg "
          "stopped before it checked that the message was not changed on its way. It is not "
          "shown. Reset on the Pellomar Advanced page puts back the Decrypt template that lets "
          "gpg check it.",
          hint},
         [](Stage& stage) {
             useSignatures(stage);
             // The templates of earlier versions for gpg 2.1 and later had --batch.
             set(PluginSettings.Decrypt,
                 std::string("--batch ") + gpgtest::templatesOf(stage.kind).decrypt);
             // With --batch gpg stops at the bad signature, before its check that the message is
             // unchanged, so the plugin withholds the text and does not just mark it.
             receive(stage, gpgtest::signedMessage("bad-signature.asc"), signer(aliceKey, false));
         }},
        {"SignedSendCancelled",
         {warning,
          "The message wasn't sent: it is signed with your key, and no passphrase for it was "
          "given. To send messages unsigned, clear \"Sign my messages\" on the Pellomar "
          "options page.",
          hint},
         [](Stage& stage) {
             PluginSettings.SignMessages = 1;
             // Stored for contact 0, this is the user's own key, the one that signs.
             host().setText(0, "KeyUserID",
                            stage.homes.owner.keyId + ", " + stage.homes.owner.userId);
             ContactHandle contact = host().addContact();
             // The contact gets the same key, one that the keyring holds, so encryption has what
             // it needs and only the passphrase for signing is lacking.
             host().setText(contact, "KeyUserID",
                            stage.homes.owner.keyId + ", " + stage.homes.owner.userId);
             host().setByte(contact, "UseEncryption", 1);
             char text[] = "hello";
             ChainCall call{};
             call.contact = contact;
             call.payload = reinterpret_cast<HostWord>(text);
             // Cancelling the prompt leaves the signature without a passphrase. The message must
             // then not go out unsigned, so the send is refused.
             stage.cancellingPrompts(
                 [&] { SendMsgSvc(0x5A5A, reinterpret_cast<HostWord>(&call)); });
         }},
        {"ReceivedKeyIsNotTheVerifiedOne",
         {"You received a public key. It was added to your keyring.",
          "This is not the key you verified for this contact: the fingerprint differs from the "
          "one you compared with the contact."},
         [](Stage& stage) {
             PluginSettings.AutoImportPublicKeys = 1;
             ContactHandle contact = host().addContact();
             // Only the verified mark is set, with a fingerprint that is not the owner's, and no
             // key is assigned. The warning therefore comes from the mark alone.
             host().setText(contact, "VerifiedKey", aliceKey);
             receive(stage, exportedOwnerKey(stage), contact);
         }},
        {"AmbiguousAssignmentRefusesTheSend",
         {error,
          "The key id assigned to this contact names several keys of your keyring. The message "
          "wasn't sent. Assign the contact's key again in the options.",
          hint},
         [](Stage& stage) {
             // A named object, so the temporary home is still there while SendMsgSvc runs and is
             // removed when the scenario ends.
             const AmbiguousAssignment assigned(stage);
             char text[] = "hello";
             ChainCall call{};
             call.contact = assigned.contact;
             call.payload = reinterpret_cast<HostWord>(text);
             SendMsgSvc(0x5A5A, reinterpret_cast<HostWord>(&call));
         }},
        {"KeyReceivedForAnAmbiguousAssignment",
         {"You received a public key. It was added to your keyring.",
          "The key id assigned to this contact is a short one that several keys of your keyring "
          "share: the assignment names none of them. Assign the contact's key again, by its "
          "fingerprint, in the options."},
         [](Stage& stage) {
             PluginSettings.AutoImportPublicKeys = 1;
             const AmbiguousAssignment assigned(stage);
             // The received key is one of those that share the short id, yet it cannot be called
             // the assigned one, because the id fits the lookalike just as well.
             receive(stage, exportedOwnerKey(stage), assigned.contact);
         }},
        {"PagesAdded",
         {"Pellomar", "Pellomar Advanced", "Plugins", "Pellomar Plugin"},
         [](Stage&) {
             // The hooks are called directly, without a Load or a start-up before them, since only
             // the titles of the added pages matter here.
             OptInitialiseHook(0, 0);
             UserInfoInitialiseHook(0, 0);
         }},
    };
    return table;
}

// The folder comes from the build, so the packs are read from the source tree: the name german
// would give lang/pellomar-german.txt below it.
std::string languagePackPath(const std::string& name) {
    return std::string(PM_SOURCE_DIR) + "/lang/pellomar-" + name + ".txt";
}

standin::LanguagePack languagePackFile(const std::string& name) {
    return standin::readLanguagePack(languagePackPath(name));
}

} // namespace texttest
