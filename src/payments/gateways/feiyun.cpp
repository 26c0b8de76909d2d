#include "payments/gateways/feiyun.h"

// Placeholder until the feiyun protocol lands: refuses everything.
namespace orvane {
std::string FeiyunGateway::payment_url(const PaymentRequest&, int) const { return {}; }
Result<PaymentProof> FeiyunGateway::verify(const GatewayFields&) const { return fail(kInternal, "飞云暂不可用"); }
}  // namespace orvane
