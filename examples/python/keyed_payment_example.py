#!/usr/bin/env python3
"""One keyed payment from Python through ctypes (Linux, libquendal.so.1).

    QUENDAL_JOURNAL=/var/lib/till/journal.jsonl \\
        python3 keyed_payment_example.py ORDER-1001/1 "1|REF000000000001|B0110001|12345|..."

card_trans_key charges the payment its key names at most once; card_trans_status says what became
of it, from the journal alone. Retry with the same key after a time-out or a crash; never with a
new one until the status says the payment was not taken.
"""
import ctypes
import sys

STATES = ["not-found", "running", "approved", "approved-unreported", "declined", "cancelled",
          "refused-by-host", "not-started", "unknown"]

lib = ctypes.CDLL("libquendal.so.1")
lib.card_trans_key.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]
lib.card_trans_key.restype = ctypes.c_int
lib.card_trans_status.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
lib.card_trans_status.restype = ctypes.c_int


def text_of(result, rc):
    """The result's text without its padding: 40 bytes when approved, else the whole result."""
    return result.raw[: 40 if rc == 0 else 555].rstrip(b" ").decode("gbk", "replace")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: keyed_payment_example.py KEY REQUEST")
    key = sys.argv[1].encode("ascii")
    result = ctypes.create_string_buffer(555)
    rc = lib.card_trans_key(key, sys.argv[2].encode("gbk"), result)
    print("card_trans_key:", "approved" if rc == 0 else "not approved", text_of(result, rc))
    state = lib.card_trans_status(key, result)
    print("card_trans_status:", STATES[state] if 0 <= state < len(STATES) else "error")
    return rc


if __name__ == "__main__":
    sys.exit(main())
