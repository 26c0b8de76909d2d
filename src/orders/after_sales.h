#pragma once

namespace orvane {

class Request;
class Response;

// The buyer's complaint on a frozen residual-card sale, and the
// administrator's list of complaints and decision.
bool order_refund(Request& request, Response& response);
bool order_refund_list(Request& request, Response& response);
bool order_handle(Request& request, Response& response);

}  // namespace orvane
