#include "payments/gateways/epay.h"

// Placeholder until the Epay protocol lands: refuses everything.
namespace orvane {
std::string EpayGateway::payment_url(const EpayChannel&, const PaymentRequest&) const { return {}; }
Result<PaymentProof> EpayGateway::verify(const EpayChannel&, const GatewayFields&) const { return fail(kInternal, "易支付暂不可用"); }
QueryAnswer EpayGateway::query(const EpayChannel&, const std::string&) const { return {}; }
}  // namespace orvane
