#include "payments/gateways/alipay_f2f.h"

// Placeholder until the Alipay protocol lands: refuses everything.
namespace orvane {
std::string alipay_app_link(const std::string&) { return {}; }
Result<std::string> AlipayGateway::precreate(const PaymentRequest&) const { return fail(kInternal, "支付宝暂不可用"); }
Result<PaymentProof> AlipayGateway::verify(const GatewayFields&) const { return fail(kInternal, "支付宝暂不可用"); }
QueryAnswer AlipayGateway::query(const std::string&) const { return {}; }
}  // namespace orvane
