# A browser on a slow line, for realtime's tests: it takes what a WebSocket sends at a fixed rate, through a
# receive buffer of a few seconds of it, and answers pings as browsers do. Node cannot size a socket's buffers,
# hence Python, which the store's server brings.
#
#   python3 slow_reader.py URL BYTES_PER_SECOND [SECONDS]
#
# With SECONDS, it reads at full speed from that many seconds after it connected, and says when as
# {"fast": milliseconds}.
#
# Each line of input is sent as a text message. Each message that comes is printed as a line of JSON with the
# time it came, {"arrived": milliseconds, "text": ...}, and the end as {"closed": status}, 1006 without a frame.
import base64, json, math, os, socket, struct, sys, threading, time, urllib.parse

url = urllib.parse.urlsplit(sys.argv[1])
rate = int(sys.argv[2])
slow_for = float(sys.argv[3]) if len(sys.argv) > 3 else math.inf
link = socket.socket()
# The kernel doubles it: 32 KiB, 8 seconds of this line at 4 KiB a second.
link.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16 * 1024)
link.connect((url.hostname, url.port))
slow_until, sped_up = time.monotonic() + slow_for, False
sending = threading.Lock()


def send(opcode, payload):
    mask = os.urandom(4)
    size = len(payload)
    head = struct.pack("!BB", 0x80 | opcode, 0x80 | size) if size < 126 else struct.pack("!BBH", 0x80 | opcode, 0xFE, size)
    with sending:
        link.sendall(head + mask + bytes(b ^ mask[n % 4] for n, b in enumerate(payload)))


def say(record):
    print(json.dumps(record), flush=True)


def forward():
    for line in sys.stdin:
        try:
            send(1, line.strip().encode())
        except OSError:
            return


key = base64.b64encode(os.urandom(16)).decode()
target = url.path + ("?" + url.query if url.query else "")
link.sendall(f"GET {target} HTTP/1.1\r\nHost: {url.netloc}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n".encode())
threading.Thread(target=forward, daemon=True).start()

data, head, fragments, status = b"", False, b"", 1006
# When the line is free again. Paced by the clock rather than by a sleep for each piece, so that the time spent on
# the pieces, which grows when the machine is busy, does not slow the line; idle time lends it at most a second.
free = time.monotonic()
while True:
    try:
        piece = link.recv(4096)
    except OSError:
        piece = b""
    if not piece:
        break
    data += piece
    if time.monotonic() < slow_until:
        free = max(free, time.monotonic() - 1) + len(piece) / rate
        time.sleep(max(0.0, min(free, slow_until) - time.monotonic()))
    if time.monotonic() >= slow_until and not sped_up:
        say({"fast": time.time() * 1000})
        sped_up = True
    if not head:
        if b"\r\n\r\n" not in data:
            continue
        head = True
        data = data[data.index(b"\r\n\r\n") + 4:]
    while len(data) >= 2:
        size, start = data[1] & 127, 2
        if size == 126:
            size, start = (struct.unpack("!H", data[2:4])[0] if len(data) >= 4 else None), 4
        elif size == 127:
            size, start = (struct.unpack("!Q", data[2:10])[0] if len(data) >= 10 else None), 10
        if size is None or len(data) < start + size:
            break
        opcode, last, payload, data = data[0] & 15, data[0] & 128, data[start:start + size], data[start + size:]
        if opcode == 9:
            send(10, payload)
        elif opcode == 8:
            status = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else 1005
            send(8, payload)
        elif opcode <= 2:
            fragments += payload
            if last:
                say({"arrived": time.time() * 1000, "text": fragments.decode()})
                fragments = b""
say({"closed": status})
