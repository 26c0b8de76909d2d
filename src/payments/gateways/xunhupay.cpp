#include "payments/gateways/xunhupay.h"

// Placeholder until the xunhupay protocol lands: refuses everything.
namespace orvane {
Result<std::string> XunhupayGateway::payment_url(const PaymentRequest&) const { return fail(kInternal, "虎皮椒暂不可用"); }
Result<PaymentProof> XunhupayGateway::verify(const GatewayFields&) const { return fail(kInternal, "虎皮椒暂不可用"); }
QueryAnswer XunhupayGateway::query(const std::string&) const { return {}; }
}  // namespace orvane
