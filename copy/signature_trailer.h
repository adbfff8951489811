// Layout of the signature trailer that tarvin-bind appends to a signed copy. The launcher never
// reads it: a copy starts, and finds its slots, record and bundle, exactly as before it was signed.
//
// The trailer is the last bytes of the file, after the executable image (a copy without a bundle)
// or after the bundle, and is found from the end of the file:
//
//   from the end   length  what
//    -(N + 20)        N    the signature: the binary SSH signature ("SSHSIG", version 1, the
//                          signer's public key, the namespace "tarvin", the hash and the
//                          signature), the bytes whose base64 the armored form holds
//    -20              4    N, little-endian: 1 to max_signature_size
//    -16             16    the marker, the 16 ASCII bytes "tarvin-sshsig-v1"
//
// What is signed is the copy's statement (tarvin-bind statement): its target, bound name, the
// image's SHA-256, the bundle's length and SHA-256 and the search policy. The trailer lies outside
// all of them: the image of a copy without a bundle ends where the trailer begins, a bundle whose
// length is recorded ends where the trailer must begin, and the bundle of a copy bound by its
// offset alone runs up to the trailer. The cut-copy check compares the file's size with the
// bundle's offset plus its recorded length, which a longer file passes.
#pragma once

#include <cstddef>

namespace tarvin {

inline constexpr char signature_marker[] = "tarvin-sshsig-v1";
inline constexpr std::size_t signature_marker_size = sizeof signature_marker - 1;
inline constexpr std::size_t signature_length_size = 4;
inline constexpr std::size_t signature_trailer_fixed = signature_length_size + signature_marker_size;
// An SSH signature with a 16384-bit RSA key is under 3 KiB; anything far larger is no signature.
inline constexpr std::size_t max_signature_size = 64 * 1024;

}  // namespace tarvin
