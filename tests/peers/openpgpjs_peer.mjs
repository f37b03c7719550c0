// The other side of a conversation, as an OpenPGP.js messenger would be: one
// RSA key of its own (without a passphrase) in a home directory, armored in
// HOME/secret.asc and HOME/public.asc, text messages encrypted (and signed)
// with it, received messages decrypted to their exact bytes. Files in, files
// out; nothing goes over the network.
//
//   node openpgpjs_peer.mjs MODULES encrypt HOME RECIPIENT.asc TEXT OUT [TEXT OUT ...]
//   node openpgpjs_peer.mjs MODULES sign-encrypt HOME RECIPIENT.asc TEXT OUT [...]
//       the UTF-8 text in each file TEXT as a text message to the armored
//       public key RECIPIENT.asc, armored into OUT (signed with HOME's key)
//   node openpgpjs_peer.mjs MODULES decrypt HOME IN OUT [IN OUT ...]
//       each armored message IN decrypted with HOME's key: the plain bytes
//       of its literal data, exactly, into OUT
//   node openpgpjs_peer.mjs MODULES decrypt-verify HOME SIGNER.asc IN OUT [IN OUT ...]
//       the same, and only when a signature of the armored public key
//       SIGNER.asc verifies the data (exit code 1 otherwise)
//   node openpgpjs_peer.mjs MODULES bad-sign-encrypt HOME RECIPIENT.asc TEXT OUT [...]
//       as sign-encrypt, but with one letter of the signed literal data
//       changed after signing: the packets are encrypted as they are, so the
//       signature no longer matches the text (any HOME's key, also sq's)
//
// MODULES is the folder that holds node_modules/openpgp. Several files take
// one start of node. Exit code 0 on success, 1 with a line on standard error
// otherwise.
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const usage =
    'usage: openpgpjs_peer.mjs MODULES encrypt|sign-encrypt|bad-sign-encrypt|decrypt|decrypt-verify HOME ...';

function fail(message) {
    process.stderr.write(`openpgpjs_peer: ${message}\n`);
    process.exit(1);
}

const [modules, command, home, ...rest] = process.argv.slice(2);
if (!modules || !command || !home)
    fail(usage);
const openpgp = createRequire(join(modules, 'peer.cjs'))('openpgp');
const secretFile = join(home, 'secret.asc');

async function ownKey() {
    return openpgp.readPrivateKey({ armoredKey: readFileSync(secretFile, 'utf8') });
}

async function encrypt(recipientFile, textFile, outFile, sign) {
    // A text that is not UTF-8 is refused rather than sent altered.
    const text = new TextDecoder('utf-8', { fatal: true }).decode(readFileSync(textFile));
    const recipient = await openpgp.readKey({ armoredKey: readFileSync(recipientFile, 'utf8') });
    const armored = await openpgp.encrypt({
        message: await openpgp.createMessage({ text }),
        encryptionKeys: recipient,
        signingKeys: sign ? await ownKey() : undefined,
        format: 'armored',
    });
    writeFileSync(outFile, armored);
}

// A signed message whose literal data is changed after it was signed: the
// signature no longer matches the text.
async function encryptBadlySigned(recipientFile, textFile, outFile) {
    const text = new TextDecoder('utf-8', { fatal: true }).decode(readFileSync(textFile));
    const recipient = await openpgp.readKey({ armoredKey: readFileSync(recipientFile, 'utf8') });
    const signed = await openpgp.sign({
        message: await openpgp.createMessage({ text }),
        signingKeys: await ownKey(),
        format: 'object',
    });
    const literal = signed.packets.findPacket(openpgp.enums.packet.literalData);
    const changed = literal.getText();
    const last = changed.length - 1;
    literal.setText(changed.slice(0, last) + (changed[last] === 'x' ? 'y' : 'x'));
    writeFileSync(outFile, await openpgp.encrypt({
        message: signed, encryptionKeys: recipient, format: 'armored' }));
}

async function decrypt(inFile, outFile, signerFile) {
    const message = await openpgp.readMessage({ armoredMessage: readFileSync(inFile, 'utf8') });
    const { data } = await openpgp.decrypt({
        message,
        decryptionKeys: await ownKey(),
        format: 'binary',
        // With a signer: no data unless its signature verifies.
        verificationKeys: signerFile
            ? await openpgp.readKey({ armoredKey: readFileSync(signerFile, 'utf8') })
            : undefined,
        expectSigned: Boolean(signerFile),
    });
    writeFileSync(outFile, data);
}

const pairs = (list) => list.length > 0 && list.length % 2 === 0;

try {
    if ((command === 'encrypt' || command === 'sign-encrypt') && pairs(rest.slice(1))) {
        for (let i = 1; i < rest.length; i += 2)
            await encrypt(rest[0], rest[i], rest[i + 1], command === 'sign-encrypt');
    } else if (command === 'bad-sign-encrypt' && pairs(rest.slice(1))) {
        for (let i = 1; i < rest.length; i += 2)
            await encryptBadlySigned(rest[0], rest[i], rest[i + 1]);
    } else if (command === 'decrypt' && pairs(rest)) {
        for (let i = 0; i < rest.length; i += 2)
            await decrypt(rest[i], rest[i + 1]);
    } else if (command === 'decrypt-verify' && pairs(rest.slice(1))) {
        for (let i = 1; i < rest.length; i += 2)
            await decrypt(rest[i], rest[i + 1], rest[0]);
    } else {
        fail(usage);
    }
} catch (error) {
    fail(`${command}: ${error && error.message ? error.message : error}`);
}
