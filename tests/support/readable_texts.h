// The readable UTF-8 form of every GBK text the library uses, for tests and tools: a test decodes
// each literal and compares it with the form given here.
#pragma once

#include <cstdint>

#include "common/texts.h"

namespace quendal_test {

struct ReadableError {
  int32_t code;
  const char* utf8;
};

// The error list's own readable texts, in its order.
inline constexpr ReadableError kReadableErrors[] = {
#define QUENDAL_ERROR(code, name, cancel, text) {code, text},
#include "protocol/errors.def"
};

struct ReadableText {
  const char* gbk;
  const char* utf8;
};

inline constexpr ReadableText kReadableStatusTexts[] = {
    {quendal::text::kBanner, "Mervok专用动态库" QUENDAL_VERSION_STRING},
    {quendal::text::kTransSucceeded, "交易成功\n"},
    {quendal::text::kResultFailed, "结果失败\n"},
    {quendal::text::kBankInfoLine, "银行平台信息:\n"},
    {quendal::text::kBankInfo, "银行平台信息:"},
    {quendal::text::kConnectBusinessHost, "连接业务主机..."},
    {quendal::text::kSucceeded, "成功\n"},
    {quendal::text::kOpenCom, "打开COM口..."},
    {quendal::text::kSendRequestToPos, "发送到交易请求到POS机..."},
    {quendal::text::kTimeout, "超时!\n"},
    {quendal::text::kResetTimedOut, "重置超时交易..."},
    {quendal::text::kDone, "完成\n"},
    {quendal::text::kSendQuery, "发送查询交易...\n"},
    {quendal::text::kAnswerFromPos, "从POS机得到应答\n"},
    {quendal::text::kSendToServer, "发送交易请求到服务器..."},
    {quendal::text::kAnswerFromServer, "收到服务器应答\n"},
    {quendal::text::kServerResultToPos, "将服务器处理结果发送到POS机..."},
    {quendal::text::kSettlementFromPos, "从POS机得到结算结果"},
    {quendal::text::kTransComplete, "交易完成"},
    {quendal::text::kReportToBusiness, "将交易结果发送至业务平台..."},
    {quendal::text::kReportRefused, "失败\n业务平台信息:"},
};

}  // namespace quendal_test
