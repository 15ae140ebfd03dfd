CREATE INDEX design_opens_user_idx ON design_opens (user_id) WHERE via_link;
