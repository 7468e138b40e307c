// Keyed calls: a payment named by the caller's key is charged at most once, and its outcome can be
// asked for from the journal at any time.
#include <cstring>

#include "quendal/card_trans.h"

// Being built: both calls refuse for now.
extern "C" QUENDAL_API int QUENDAL_CALL card_trans_key(const char* key, const char* request,
                                                       char* result) {
  (void)key;
  (void)request;
  if (result == nullptr) return 1;
  std::memset(result, ' ', QUENDAL_RESULT_SIZE);
  return 1;
}

extern "C" QUENDAL_API int QUENDAL_CALL card_trans_status(const char* key, char* result) {
  (void)key;
  if (result == nullptr) return QUENDAL_KEY_ERROR;
  std::memset(result, ' ', QUENDAL_RESULT_SIZE);
  return QUENDAL_KEY_ERROR;
}
