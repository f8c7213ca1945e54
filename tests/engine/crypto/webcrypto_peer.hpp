/*
 * Holds JavaScript source as one string, which a test places in front of its own script so that
 * the functions are in scope there. Key material enters through importMaterial; frameKey turns it
 * into an AES-GCM key, and ratchet turns it into new material of the same kind. encryptFrame and
 * decryptFrame take that key and split the frame with clearBytes, whose header goes in as
 * additional data. Both sides must find the same header length, or the tag does not verify. The
 * functions keep no state between calls.
 */
#pragma once
// A second implementation of the LiveKit encryption layout, in the browser:
// WebCrypto's AES-GCM, PBKDF2 and HKDF, written from the format's public
// description (clear header by codec, ciphertext and tag, 12-byte IV, IV
// length, key index; H.264 escaped after its header). Tests run it in headless
// Chromium against our engine.

#include <string_view>

namespace kest::engine::testing {

// Salt, iteration count, hash and the 128-byte HKDF info must match the engine's, or the two sides
// derive different keys. For H.264 the escaping covers what follows the header, including IV and
// trailer, so decryptFrame unescapes before it reads the IV length from the end. As an example, 0
// 0 1 is sent as 0 0 3 1. Imported material is not extractable, so ratchet derives 256 new bits
// and imports those.
inline constexpr std::string_view kWebCryptoPeer = R"JS(
const SALT = new TextEncoder().encode('LKFrameEncryptionKey');
const fromHex = h => new Uint8Array((h.match(/../g) || []).map(b => parseInt(b, 16)));
const toHex = a => Array.from(new Uint8Array(a), b => b.toString(16).padStart(2, '0')).join('');
const concat = (...parts) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
};

// kind: 'PBKDF2' (a passphrase) or 'HKDF' (raw bytes).
const importMaterial = (kind, bytes) =>
  crypto.subtle.importKey('raw', bytes, kind, false, ['deriveBits', 'deriveKey']);
const params = material => material.algorithm.name === 'PBKDF2'
  ? { name: 'PBKDF2', salt: SALT, hash: 'SHA-256', iterations: 100000 }
  : { name: 'HKDF', salt: SALT, hash: 'SHA-256', info: new Uint8Array(128) };
const frameKey = material => crypto.subtle.deriveKey(params(material), material,
  { name: 'AES-GCM', length: 128 }, false, ['encrypt', 'decrypt']);
const ratchet = async material => importMaterial(material.algorithm.name,
  await crypto.subtle.deriveBits(params(material), material, 256));

// Where the first H.264 slice starts, plus two bytes; -1 without one.
function sliceHeaderEnd(d) {
  for (let i = 0; i + 3 < d.length; i++) {
    if (d[i] === 0 && d[i + 1] === 0 && d[i + 2] === 1) {
      const type = d[i + 3] & 0x1f;
      if (type === 1 || type === 5) return i + 5;
    }
  }
  return -1;
}
function clearBytes(codec, keyFrame, d) {
  if (codec === 'audio') return 1;
  if (codec === 'vp9') return 0;
  if (codec === 'h264') { const end = sliceHeaderEnd(d); if (end >= 0) return end; }
  return keyFrame ? 10 : 3;
}
function escape(d) {
  const out = []; let zeros = 0;
  for (const b of d) {
    if (zeros >= 2 && b <= 3) { out.push(3); zeros = 0; }
    out.push(b); zeros = b === 0 ? zeros + 1 : 0;
  }
  return new Uint8Array(out);
}
function unescape(d) {
  const out = [];
  for (let i = 0; i < d.length;) {
    if (d.length - i >= 3 && d[i] === 0 && d[i + 1] === 0 && d[i + 2] === 3) { out.push(0, 0); i += 3; }
    else out.push(d[i++]);
  }
  return new Uint8Array(out);
}

async function encryptFrame(key, codec, keyFrame, plain, keyIndex, iv) {
  const n = clearBytes(codec, keyFrame, plain);
  const header = plain.subarray(0, n);
  const sealed = new Uint8Array(await crypto.subtle.encrypt(
    { name: 'AES-GCM', iv, additionalData: header }, key, plain.subarray(n)));
  const body = concat(sealed, iv, new Uint8Array([iv.length, keyIndex]));
  return concat(header, codec === 'h264' ? escape(body) : body);
}
async function decryptFrame(key, codec, keyFrame, frame) {
  const n = clearBytes(codec, keyFrame, frame);
  const header = frame.subarray(0, n);
  const body = codec === 'h264' ? unescape(frame.subarray(n)) : frame.subarray(n);
  const ivLength = body[body.length - 2];
  const iv = body.subarray(body.length - 2 - ivLength, body.length - 2);
  const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv, additionalData: header }, key,
    body.subarray(0, body.length - 2 - ivLength));
  return concat(header, new Uint8Array(plain));
}
const attempt = async work => { try { return await work(); } catch (e) { return 'failed: ' + e.name; } };
)JS";

}  // namespace kest::engine::testing
