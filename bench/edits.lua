-- For wrk: "Document.applyOps" on a random one of the designs in the file given, a "token designId" each line.
local designs, sent, threads = {}, 0, {}
failures = 0

function setup(thread)
  table.insert(threads, thread)
  thread:set("number", #threads)
end

function init(args)
  math.randomseed(number)
  client = os.time() .. "-" .. number
  for line in io.lines(args[1]) do
    local token, id = line:match("(%S+) (%S+)")
    table.insert(designs, { id = id, headers = { ["X-Quenti-Request"] = "1", Authorization = "Bearer " .. token } })
  end
end

function request()
  sent = sent + 1
  local design = designs[math.random(#designs)]
  return wrk.format("POST", nil, design.headers, string.format(
    '{"service":"Document","method":"applyOps","payload":{"designId":"%s","clientId":"%s","batchId":"%d",' ..
    '"ops":[{"t":"set","page":"page","id":"object","set":{"x":120,"y":340}}]}}', design.id, client, sent))
end

function response(_, _, body)
  if not body:find('"ok":true', 1, true) then failures = failures + 1 end
end

function done()
  for _, thread in ipairs(threads) do
    if thread:get("failures") > 0 then print(thread:get("failures") .. " edits failed") end
  end
end
