-- Receipts are forgotten by age alone, oldest first, a bounded step at a time.
CREATE INDEX design_batch_receipts_age ON design_batch_receipts (created_at);
