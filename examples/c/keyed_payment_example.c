/* One keyed payment from C: card_trans_key charges the payment its key names at most once, and
 * card_trans_status says what became of it, from the journal alone.
 *
 *     QUENDAL_JOURNAL=/var/lib/till/journal.jsonl \
 *       keyed_payment_example ORDER-1001/1 "1|REF000000000001|B0110001|12345|000000|VAL001|..."
 *
 * The key names one intended payment: the same order, tried again after a time-out or a crash,
 * takes the same key and is never charged twice. A new payment takes a new key. */
#include <quendal/card_trans.h>
#include <stdio.h>
#include <string.h>

static const char* state_name(int state) {
  switch (state) {
    case QUENDAL_KEY_NOT_FOUND:
      return "not-found";
    case QUENDAL_KEY_RUNNING:
      return "running";
    case QUENDAL_KEY_APPROVED:
      return "approved";
    case QUENDAL_KEY_APPROVED_UNREPORTED:
      return "approved-unreported";
    case QUENDAL_KEY_DECLINED:
      return "declined";
    case QUENDAL_KEY_CANCELLED:
      return "cancelled";
    case QUENDAL_KEY_REFUSED_BY_HOST:
      return "refused-by-host";
    case QUENDAL_KEY_NOT_STARTED:
      return "not-started";
    case QUENDAL_KEY_UNKNOWN:
      return "unknown";
    default:
      return "error";
  }
}

/* The result's text: up to 40 bytes when approved, the whole result otherwise, without the
 * spaces that pad it. GBK bytes, shown as they are. */
static void print_text(const char* result, int length) {
  while (length > 0 && result[length - 1] == ' ') --length;
  printf("%.*s\n", length, result);
}

int main(int argc, char** argv) {
  char result[QUENDAL_RESULT_SIZE];
  int rc, state;
  if (argc != 3) {
    fprintf(stderr, "usage: %s KEY \"<request line>\"\n", argv[0]);
    return 2;
  }
  rc = card_trans_key(argv[1], argv[2], result);
  printf("card_trans_key: %s: ", rc == 0 ? "approved" : "not approved");
  print_text(result, rc == 0 ? 40 : QUENDAL_RESULT_SIZE);

  /* Whatever happened to this process or the last call, the journal answers. */
  state = card_trans_status(argv[1], result);
  printf("card_trans_status: %s\n", state_name(state));
  return rc;
}
