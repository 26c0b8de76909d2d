// Proven payments: each completes its order once, and none is dropped.
#include <atomic>
#include <thread>
#include <vector>

#include "order_test_support.h"
#include "payments/proven_payments.h"
#include "storage/records.h"
#include "storage/statuses.h"

namespace orvane {
namespace {

using Kind = ProofOutcome::Kind;

class ProvenPaymentsTest : public testing_support::OrderShop {
 protected:
  // An order of two keys, sent to a gateway (state 2).
  std::string paying_order(const Caller& caller, std::int64_t goods = kKeysGoods, std::int64_t nub = 2) {
    // The order is placed in the normal way and then moved to kPaying by a direct UPDATE, so no
    // gateway is called. The number returned is the key with which the tests build proofs and read
    // the row again.
    const std::string number = place(caller, goods, nub);
    auto conn = db.acquire();
    conn->execute("UPDATE orders SET status=?, pay_type=? WHERE order_id=?", {kPaying, kEpayBase + 1, number});
    return number;
  }
  // The amount is read from the order row at the moment of the call, so the proof pays exactly
  // what the order asks. The row must still exist: a test that deletes the order has to build its
  // proof first.
  PaymentProof proof_for(const std::string& number, const std::string& trade_no) {
    return {number, int_of(order_row(number), "money"), trade_no, "epay1"};
  }
  // The tests below find status 0 on a payment kept for the administrator and status 1 on one
  // credited to the buyer's balance.
  std::int64_t unmatched(std::int64_t status) {
    return number("SELECT count(*) FROM unmatched_payment WHERE status=?", {status});
  }
  std::int64_t balance(std::int64_t user_id) { return number("SELECT money FROM user WHERE id=?", {user_id}); }

  // Built from the base class's db and fulfilment, which are ready by then because base classes
  // are initialised before members.
  ProvenPayments proven{db, fulfilment};
};

TEST_F(ProvenPaymentsTest, CompletesOnceAndKeepsTheTradeNumber) {
  const std::string order = paying_order(user(kBuyer));
  const ProofOutcome first = proven.apply(proof_for(order, "T-1"), {});
  EXPECT_EQ(first.kind, Kind::Completed) << first.message;
  EXPECT_EQ(int_of(order_row(order), "status"), kCompleted);
  EXPECT_EQ(text_of(order_row(order), "trade_no"), "epay1|T-1");
  // The order takes two keys and leaves 3. The same count after the repeat shows that the keys
  // were not delivered twice.
  EXPECT_EQ(keys_left(kKeysGoods), 3);

  EXPECT_EQ(proven.apply(proof_for(order, "T-1"), {}).kind, Kind::AlreadyDone);
  EXPECT_EQ(keys_left(kKeysGoods), 3);
  // One transaction pays one order: the same number names no second order.
  const std::string other = paying_order(user(kBuyer));
  // AlreadyDone speaks of the payment, not of the order named in the proof: T-1 is spent, so the
  // second order stays in kPaying.
  EXPECT_EQ(proven.apply(proof_for(other, "T-1"), {}).kind, Kind::AlreadyDone);
  EXPECT_EQ(int_of(order_row(other), "status"), kPaying);
}

// Some gateways send no transaction number: the order and amount are the key.
TEST_F(ProvenPaymentsTest, APaymentWithoutTradeNumberRepeatedCompletesAndCreditsNothingMore) {
  const std::string order = paying_order(user(kBuyer));
  const PaymentProof proof = proof_for(order, "");
  ASSERT_EQ(proven.apply(proof, {}).kind, Kind::Completed);
  // Read after the completion, so any credit made by one of the three repeats would show as a
  // difference.
  const std::int64_t before = balance(kBuyer);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(proven.apply(proof, {}).kind, Kind::AlreadyDone);
  EXPECT_EQ(balance(kBuyer), before);
  EXPECT_EQ(number("SELECT count(*) FROM unmatched_payment", {}), 0);
  EXPECT_EQ(keys_left(kKeysGoods), 3);
}

// A payment is (channel, transaction number): the same number at another
// channel is another payment.
TEST_F(ProvenPaymentsTest, ATransactionNumberOfOneChannelNeverBlocksAnother) {
  const std::string first = paying_order(user(kBuyer));
  ASSERT_EQ(proven.apply(proof_for(first, "T-SAME"), {}).kind, Kind::Completed);
  const std::string second = paying_order(user(kBuyer));
  // Only the channel differs from the first proof. The stored value is channel, bar, number, so
  // epay1|T-SAME and xunhupay|T-SAME do not collide.
  PaymentProof elsewhere = proof_for(second, "T-SAME");
  elsewhere.channel = "xunhupay";
  EXPECT_EQ(proven.apply(elsewhere, {}).kind, Kind::Completed);
  EXPECT_EQ(text_of(order_row(second), "trade_no"), "xunhupay|T-SAME");
}

// A query answer without a transaction number and the notification with one
// are one payment, whichever comes first.
TEST_F(ProvenPaymentsTest, AProofWithoutTradeNumberAndOneWithItCountOnce) {
  // Taken before both halves of the test and compared once at the end, so it covers every repeat
  // in either order of arrival.
  const std::int64_t before = balance(kBuyer);
  const std::string queried_first = paying_order(user(kBuyer));
  ASSERT_EQ(proven.apply(proof_for(queried_first, ""), {}).kind, Kind::Completed);
  const ProofOutcome notified = proven.apply(proof_for(queried_first, "T-LATER"), {});
  EXPECT_EQ(notified.kind, Kind::AlreadyDone);
  // The late notification completes nothing, but its number is written to the order. From then on
  // proofs with T-LATER and proofs with no number both count as repeats.
  EXPECT_EQ(text_of(order_row(queried_first), "trade_no"), "epay1|T-LATER");
  EXPECT_EQ(proven.apply(proof_for(queried_first, "T-LATER"), {}).kind, Kind::AlreadyDone);
  EXPECT_EQ(proven.apply(proof_for(queried_first, ""), {}).kind, Kind::AlreadyDone);

  const std::string notified_first = paying_order(user(kBuyer));
  ASSERT_EQ(proven.apply(proof_for(notified_first, "T-FIRST"), {}).kind, Kind::Completed);
  EXPECT_EQ(proven.apply(proof_for(notified_first, ""), {}).kind, Kind::AlreadyDone);

  EXPECT_EQ(balance(kBuyer), before);
  EXPECT_EQ(number("SELECT count(*) FROM unmatched_payment", {}), 0);
  // A second real payment of another channel is still a payment.
  PaymentProof other_channel = proof_for(notified_first, "");
  // With no number on the proof, the channel alone tells this payment from the first. The order is
  // already complete and the buyer is registered, so the money becomes balance.
  other_channel.channel = "xunhupay";
  EXPECT_EQ(proven.apply(other_channel, {}).kind, Kind::CreditedToBalance);
}

// Only what the shop asked completes an order: never a lower amount, never a
// code-pay amount asked below the price.
TEST_F(ProvenPaymentsTest, OnlyTheAskedAmountCompletes) {
  struct Case {
    const char* name;
    std::int64_t paid_delta;   // paid = price + delta
    std::int64_t asked_delta;  // asked = price + delta; none: the order's money
    std::int64_t shortfall;
    Kind expected;
  };
  // Marks a case without its own asked amount. Zero cannot serve, because a delta of 0 would mean
  // asked at exactly the price.
  constexpr std::int64_t kNone = -999999;
  const Case cases[] = {
      {"exact", 0, kNone, 0, Kind::Completed},
      {"one cent short", -1, kNone, 0, Kind::KeptUnmatched},
      {"one cent more", 1, kNone, 0, Kind::KeptUnmatched},
      {"short within the allowed shortfall", -2, kNone, 2, Kind::Completed},
      {"short beyond the allowed shortfall", -3, kNone, 2, Kind::KeptUnmatched},
      {"code-pay amount above the price", 3, 3, 0, Kind::Completed},
      {"code-pay amount asked below the price", -1, -1, 0, Kind::KeptUnmatched},
      {"code-pay paid other than asked", 2, 3, 0, Kind::KeptUnmatched},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string address = "10.0.1." + std::to_string(n + 1);
    const std::string order = paying_order(visitor(address.c_str()), kFixedGoods, 1);
    ASSERT_FALSE(order.empty()) << c.name;
    // A trade number of its own for each case; a shared one would give AlreadyDone after the first
    // completion and hide the amount rule.
    PaymentProof proof = proof_for(order, "T-AMOUNT-" + std::to_string(++n));
    // Saved before cents is overwritten, since both deltas count from the price. With price p,
    // paid p+3 and asked p+3 completes; paid p-1 and asked p-1 agree with each other but lie below
    // the price, so the payment is kept.
    const std::int64_t price = proof.cents;
    proof.cents = price + c.paid_delta;
    if (c.asked_delta != kNone) proof.asked_cents = price + c.asked_delta;
    proof.shortfall_allowed = c.shortfall;
    EXPECT_EQ(proven.apply(proof, {}).kind, c.expected) << c.name;
    // A kept payment must leave the order untouched in kPaying, so that the right amount could
    // still complete it.
    EXPECT_EQ(int_of(order_row(order), "status"), c.expected == Kind::Completed ? kCompleted : kPaying) << c.name;
  }
}

TEST_F(ProvenPaymentsTest, APaidOrderClearedAwayStillCountsItsPaymentOnce) {
  const std::string order = paying_order(user(kBuyer));
  const PaymentProof proof = proof_for(order, "T-C");
  ASSERT_EQ(proven.apply(proof, {}).kind, Kind::Completed);
  const std::int64_t before = balance(kBuyer);
  // What the old-order clean-up leaves of it.
  db.execute("INSERT INTO cleared_payment (trade_no, order_id, time) VALUES ('T-C', ?, 1)", {order});
  db.execute("DELETE FROM orders WHERE order_id=?", {order});

  // The order row is gone, yet the cleared_payment row is enough to recognise the repeat. It holds
  // the bare T-C, without the epay1 prefix that an order row carries. With no such row, a payment
  // for a deleted order is kept as unmatched, as a later test shows.
  EXPECT_EQ(proven.apply(proof, {}).kind, Kind::AlreadyDone);
  EXPECT_EQ(balance(kBuyer), before);
  EXPECT_EQ(number("SELECT count(*) FROM unmatched_payment", {}), 0);
}

// All threads share one ProvenPayments object and one proof. The two counters must add up to 20,
// so a thread that got any other outcome would fail the test too.
TEST_F(ProvenPaymentsTest, TwentyRepeatsAtOnceCompleteOnce) {
  const std::string order = paying_order(visitor());
  const PaymentProof proof = proof_for(order, "T-20");
  std::atomic<int> completed{0}, repeated{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 20; ++i)
    senders.emplace_back([&] {
      const Kind kind = proven.apply(proof, {}).kind;
      if (kind == Kind::Completed) ++completed;
      if (kind == Kind::AlreadyDone) ++repeated;
    });
  // The threads use locals by reference, and the counters are final only after the last join.
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(repeated, 19);
  EXPECT_EQ(keys_left(kKeysGoods), 3);
  EXPECT_EQ(number("SELECT count(*) FROM keys_order WHERE order_id=?", {order}), 1);
}

// One running story: the unmatched rows add up from step to step, so the counts below depend on
// the order of the steps.
TEST_F(ProvenPaymentsTest, PaymentsThatCannotCompleteTheirOrderAreKept) {
  // Expired but still there: it completes.
  const std::string expired = paying_order(user(kBuyer));
  db.execute("UPDATE orders SET time_out=1 WHERE order_id=?", {expired});
  EXPECT_EQ(proven.apply(proof_for(expired, "T-E"), {}).kind, Kind::Completed);

  // Another amount completes nothing and waits for the administrator.
  const std::string short_paid = paying_order(user(kBuyer));
  PaymentProof less = proof_for(short_paid, "T-L");
  less.cents -= 1;
  EXPECT_EQ(proven.apply(less, {}).kind, Kind::KeptUnmatched);
  EXPECT_EQ(int_of(order_row(short_paid), "status"), kPaying);

  // Gone: kept with its trade number.
  const std::string gone = paying_order(user(kBuyer));
  // Built before the DELETE, because proof_for reads the amount from the row.
  const PaymentProof gone_proof = proof_for(gone, "T-G");
  db.execute("DELETE FROM orders WHERE order_id=?", {gone});
  EXPECT_EQ(proven.apply(gone_proof, {}).kind, Kind::KeptUnmatched);
  EXPECT_EQ(number("SELECT count(*) FROM unmatched_payment WHERE trade_no='epay1|T-G' AND order_id=?", {gone}), 1);
  // T-L and T-G wait; the completed T-E left no waiting row.
  EXPECT_EQ(unmatched(0), 2);

  // Paid twice: a registered buyer gets the second payment as balance, once.
  const std::int64_t before = balance(kBuyer);
  // T-E2 is a new number for an order that T-E has completed, so it is a second payment and not a
  // repeat. Sending it again must not credit it again.
  const ProofOutcome twice = proven.apply(proof_for(expired, "T-E2"), {});
  EXPECT_EQ(twice.kind, Kind::CreditedToBalance);
  EXPECT_EQ(balance(kBuyer), before + int_of(order_row(expired), "money"));
  EXPECT_EQ(proven.apply(proof_for(expired, "T-E2"), {}).kind, Kind::AlreadyDone);
  EXPECT_EQ(balance(kBuyer), before + int_of(order_row(expired), "money"));
  EXPECT_EQ(number("SELECT count(*) FROM money WHERE user_id=? AND type=2", {kBuyer}), 1);
  // The credited payment is recorded as well, but with status 1, so it does not raise the number
  // of those waiting.
  EXPECT_EQ(unmatched(1), 1);

  // A guest's second payment waits.
  const std::string guest = paying_order(visitor());
  EXPECT_EQ(proven.apply(proof_for(guest, "T-V1"), {}).kind, Kind::Completed);
  EXPECT_EQ(proven.apply(proof_for(guest, "T-V2"), {}).kind, Kind::KeptUnmatched);
  // T-L, T-G and now T-V2: a guest has no balance that could take the money.
  EXPECT_EQ(unmatched(0), 3);
}

}  // namespace
}  // namespace orvane
