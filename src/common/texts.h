// Every text the library shows or returns, as the GBK bytes that go on the wire, into results and
// into the window. The error texts come from the error list, written readable and turned into GBK
// by the build; the status texts below carry their readable form in a comment beside each, and a
// test decodes every literal and compares it with that form, so a wrong byte cannot slip in.
#pragma once

#include <cstdint>

#include "protocol/error_list.h"  // the error texts, made from the readable error list
#include "quendal/version.h"

namespace quendal {

namespace text {

// "Mervok专用动态库" followed by the version (QUENDAL_VERSION_STRING)
inline constexpr char kBanner[] =
    "Mervok\xd7\xa8\xd3\xc3\xb6\xaf\xcc\xac\xbf\xe2" QUENDAL_VERSION_STRING;
// "交易成功\n"
inline constexpr char kTransSucceeded[] = "\xbd\xbb\xd2\xd7\xb3\xc9\xb9\xa6\n";
// "结果失败\n"
inline constexpr char kResultFailed[] = "\xbd\xe1\xb9\xfb\xca\xa7\xb0\xdc\n";
// "银行平台信息:\n"
inline constexpr char kBankInfoLine[] = "\xd2\xf8\xd0\xd0\xc6\xbd\xcc\xa8\xd0\xc5\xcf\xa2:\n";
// "银行平台信息:"
inline constexpr char kBankInfo[] = "\xd2\xf8\xd0\xd0\xc6\xbd\xcc\xa8\xd0\xc5\xcf\xa2:";
// "连接业务主机..."
inline constexpr char kConnectBusinessHost[] =
    "\xc1\xac\xbd\xd3\xd2\xb5\xce\xf1\xd6\xf7\xbb\xfa...";
// "成功\n"
inline constexpr char kSucceeded[] = "\xb3\xc9\xb9\xa6\n";
// "打开COM口..."
inline constexpr char kOpenCom[] =
    "\xb4\xf2\xbf\xaa"
    "COM\xbf\xda...";
// "发送到交易请求到POS机..."
inline constexpr char kSendRequestToPos[] =
    "\xb7\xa2\xcb\xcd\xb5\xbd\xbd\xbb\xd2\xd7\xc7\xeb\xc7\xf3\xb5\xbdPOS\xbb\xfa...";
// "超时!\n"
inline constexpr char kTimeout[] = "\xb3\xac\xca\xb1!\n";
// "重置超时交易..."
inline constexpr char kResetTimedOut[] = "\xd6\xd8\xd6\xc3\xb3\xac\xca\xb1\xbd\xbb\xd2\xd7...";
// "完成\n"
inline constexpr char kDone[] = "\xcd\xea\xb3\xc9\n";
// "发送查询交易...\n"
inline constexpr char kSendQuery[] = "\xb7\xa2\xcb\xcd\xb2\xe9\xd1\xaf\xbd\xbb\xd2\xd7...\n";
// "从POS机得到应答\n"
inline constexpr char kAnswerFromPos[] = "\xb4\xd3POS\xbb\xfa\xb5\xc3\xb5\xbd\xd3\xa6\xb4\xf0\n";
// "发送交易请求到服务器..."
inline constexpr char kSendToServer[] =
    "\xb7\xa2\xcb\xcd\xbd\xbb\xd2\xd7\xc7\xeb\xc7\xf3\xb5\xbd\xb7\xfe\xce\xf1\xc6\xf7...";
// "收到服务器应答\n"
inline constexpr char kAnswerFromServer[] =
    "\xca\xd5\xb5\xbd\xb7\xfe\xce\xf1\xc6\xf7\xd3\xa6\xb4\xf0\n";
// "将服务器处理结果发送到POS机..."
inline constexpr char kServerResultToPos[] =
    "\xbd\xab\xb7\xfe\xce\xf1\xc6\xf7\xb4\xa6\xc0\xed\xbd\xe1\xb9\xfb\xb7\xa2\xcb\xcd\xb5\xbdPOS"
    "\xbb\xfa...";
// "从POS机得到结算结果"
inline constexpr char kSettlementFromPos[] =
    "\xb4\xd3POS\xbb\xfa\xb5\xc3\xb5\xbd\xbd\xe1\xcb\xe3\xbd\xe1\xb9\xfb";
// "交易完成"
inline constexpr char kTransComplete[] = "\xbd\xbb\xd2\xd7\xcd\xea\xb3\xc9";
// "将交易结果发送至业务平台..."
inline constexpr char kReportToBusiness[] =
    "\xbd\xab\xbd\xbb\xd2\xd7\xbd\xe1\xb9\xfb\xb7\xa2\xcb\xcd\xd6\xc1\xd2\xb5\xce\xf1\xc6\xbd\xcc"
    "\xa8...";
// "失败\n业务平台信息:"
inline constexpr char kReportRefused[] =
    "\xca\xa7\xb0\xdc\n\xd2\xb5\xce\xf1\xc6\xbd\xcc\xa8\xd0\xc5\xcf\xa2:";
inline constexpr char kEllipsis[] = ".....";

}  // namespace text
}  // namespace quendal
