// The large view of a frame, beyond its picture: zoom (the wheel, + and
// -, 0 to fit) and pan (drag), the value and the RA/Dec of the pixel under
// the pointer, the detected stars drawn on request (s), and blinking (b:
// back to the frame shown before, and again).  sheet.js opens a frame and
// calls pxfViewer.show(row); the keys of stepping stay its own.
window.pxfViewer = (function () {
  'use strict';

  var open = null;      // sheet.js's openViewer
  var shown = null;     // the row in view
  var before = null;    // the row shown before it: the other of a blink
  var scale = 1, tx = 0, ty = 0;
  var values = {};      // the large view's values by id, once loaded
  var asked = {};       // ids whose values are on their way or here
  var kept = [];        // the ids of values, the latest last
  // A large view's values are up to 6 MB: a night stepped through keeps
  // only the latest few.
  var mostKept = 8;
  var last = null;      // the pointer's last place, to read again after a change

  function $id(id) { return document.getElementById(id); }

  function stage() { return $id('viewer-stage'); }

  function place() {
    $id('viewer-layer').style.transform = 'translate(' + tx + 'px, ' + ty + 'px) scale(' + scale + ')';
    drawStars();
  }

  // Zoom by factor about the point (sx, sy) of the stage, kept in place.
  function zoom(factor, sx, sy) {
    var next = Math.min(64, Math.max(1, scale * factor));
    tx = sx - (sx - tx) * next / scale;
    ty = sy - (sy - ty) * next / scale;
    scale = next;
    clamp();
    place();
  }

  // The picture always covers the stage: no panning off into nothing.
  function clamp() {
    var w = stage().clientWidth, h = stage().clientHeight;
    tx = Math.min(0, Math.max(w - w * scale, tx));
    ty = Math.min(0, Math.max(h - h * scale, ty));
  }

  function fit() {
    scale = 1;
    tx = ty = 0;
    place();
  }

  // The values of a frame's large view come as a script, which a page
  // opened as a file may load where it may fetch nothing:
  // large/ID.js calls pxfLargeValues(id, base64 of zlib of 32-bit
  // little-endian integers).
  function loadValues(row) {
    if (!row.pictures || values[row.id] || asked[row.id])
      return;
    asked[row.id] = true;
    var script = document.createElement('script');
    script.src = 'large/' + encodeURIComponent(row.id) + '.js?v=' + encodeURIComponent(row.version);
    script.onload = script.onerror = function () { script.remove(); };
    document.head.appendChild(script);
  }

  window.pxfLargeValues = function (id, text) {
    if (!asked[id])
      return;
    var bytes = Uint8Array.from(atob(text), function (c) { return c.charCodeAt(0); });
    var stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate'));
    new Response(stream).arrayBuffer().then(function (buffer) {
      values[id] = new Int32Array(buffer);
      kept.push(id);
      while (kept.length > mostKept) {
        var old = kept.shift();
        delete values[old];
        delete asked[old];
      }
      if (shown && shown.id === id && last)
        readout(last[0], last[1]);
    });
  };

  // The image's pixel (x, y from 0 at the first pixel's centre, as the
  // stars are given) under a point of the page, and the large view's
  // pixel that shows it.
  function pixelAt(clientX, clientY) {
    var row = shown, image = $id('viewer-image');
    var box = stage().getBoundingClientRect();
    var u = (clientX - box.left - tx) / scale * row.large[0] / image.width;
    var v = (clientY - box.top - ty) / scale * row.large[1] / image.height;
    if (u < 0 || v < 0 || u >= row.large[0] || v >= row.large[1])
      return null;
    var block = row.large_block || 1;
    return {x: u * block - 0.5, y: v * block - 0.5, column: Math.floor(u), line: Math.floor(v), block: block};
  }

  // RA and Dec in degrees of the image's pixel (x, y), by the TAN WCS that
  // pxf export --wcs writes (FITS pixels count from 1).
  function skyAt(wcs, x, y) {
    var dx = x + 1 - wcs.crpix[0], dy = y + 1 - wcs.crpix[1];
    var rad = Math.PI / 180;
    var xi = (wcs.cd[0] * dx + wcs.cd[1] * dy) * rad;
    var eta = (wcs.cd[2] * dx + wcs.cd[3] * dy) * rad;
    var ra0 = wcs.crval[0] * rad, dec0 = wcs.crval[1] * rad;
    var across = Math.cos(dec0) - eta * Math.sin(dec0);
    var ra = ra0 + Math.atan2(xi, across);
    var dec = Math.atan2(Math.sin(dec0) + eta * Math.cos(dec0), Math.hypot(xi, across));
    ra = ra / rad % 360;
    return {ra: ra < 0 ? ra + 360 : ra, dec: dec / rad};
  }

  function sexagesimal(degrees, hours) {
    var sign = degrees < 0 ? '-' : hours ? '' : '+';
    var v = Math.abs(degrees) / (hours ? 15 : 1);
    var whole = Math.floor(v), minutes = Math.floor((v - whole) * 60);
    var seconds = ((v - whole) * 60 - minutes) * 60;
    var s = seconds.toFixed(hours ? 2 : 1);
    var pad = function (n) { return (n < 10 ? '0' : '') + n; };
    return sign + pad(whole) + (hours ? 'h' : '\u00b0') + pad(minutes) + (hours ? 'm' : '\u2032') +
           (seconds < 10 ? '0' : '') + s + (hours ? 's' : '\u2033');
  }

  function readout(clientX, clientY) {
    last = [clientX, clientY];
    var out = $id('viewer-readout');
    var at = shown && shown.pictures ? pixelAt(clientX, clientY) : null;
    if (!at) {
      out.textContent = '';
      return;
    }
    var text = 'x ' + at.x.toFixed(1) + ', y ' + at.y.toFixed(1);
    var data = values[shown.id];
    if (data) {
      var value = data[at.line * shown.large[0] + at.column];
      text += ': value ' + value + (at.block > 1 ? ' (the mean of ' + at.block + ' x ' + at.block + ')' : '');
    }
    if (shown.wcs) {
      var sky = skyAt(shown.wcs, at.x, at.y);
      text += '; RA ' + sky.ra.toFixed(6) + '\u00b0 ' + sexagesimal(sky.ra, true) + ', Dec ' +
              sky.dec.toFixed(6) + '\u00b0 ' + sexagesimal(sky.dec, false);
    }
    out.textContent = text;
  }

  function drawStars() {
    var canvas = $id('viewer-stars'), image = $id('viewer-image');
    var on = $id('viewer-show-stars').checked && shown && shown.pictures && shown.star_list;
    canvas.hidden = !on;
    canvas.drawn = 0;
    if (!on)
      return;
    // Drawn at the zoom's own resolution, so that the rings stay thin.
    var ratio = Math.min(scale * (window.devicePixelRatio || 1), 8);
    canvas.width = Math.round(image.width * ratio);
    canvas.height = Math.round(image.height * ratio);
    canvas.style.width = image.width + 'px';
    canvas.style.height = image.height + 'px';
    var c = canvas.getContext('2d');
    var perPixel = image.width / shown.large[0] / (shown.large_block || 1) * ratio;
    c.strokeStyle = '#00e676';
    c.lineWidth = 1.5 * (window.devicePixelRatio || 1);
    shown.star_list.forEach(function (star) {
      c.beginPath();
      c.arc((star[0] + 0.5) * perPixel, (star[1] + 0.5) * perPixel, Math.max(4, 1.5 * star[2] * perPixel), 0,
            2 * Math.PI);
      c.stroke();
      canvas.drawn += 1;
    });
  }

  // After sheet.js has put the row's picture in place: a frame of the same
  // picture size keeps the zoom, so that a blink or a step compares the
  // same stars.
  function show(row) {
    var same = shown && shown.large && row.large && shown.large[0] === row.large[0] &&
               shown.large[1] === row.large[1];
    if (shown && shown !== row)
      before = shown;
    shown = row;
    var image = $id('viewer-image');
    var box = stage();
    box.hidden = !row.pictures;
    box.style.width = image.width + 'px';
    box.style.height = image.height + 'px';
    if (!same) {
      scale = 1;
      tx = ty = 0;
    }
    clamp();
    place();
    loadValues(row);
    $id('viewer-readout').textContent = '';
    if (last)
      readout(last[0], last[1]);
  }

  function hide() {
    shown = null;
    last = null;
  }

  function blink() {
    if (shown && before)
      open(before);
  }

  // The keys of the large view; true when the key was one.
  function key(event) {
    var box = stage().getBoundingClientRect();
    var centre = [box.width / 2, box.height / 2];
    if (event.key === '+' || event.key === '=')
      zoom(1.5, centre[0], centre[1]);
    else if (event.key === '-')
      zoom(1 / 1.5, centre[0], centre[1]);
    else if (event.key === '0')
      fit();
    else if (event.key === 's' || event.key === 'S')
      $id('viewer-show-stars').click();
    else if (event.key === 'b' || event.key === 'B')
      blink();
    else
      return false;
    return true;
  }

  function start(openViewer) {
    open = openViewer;
    var box = stage();
    box.addEventListener('wheel', function (event) {
      event.preventDefault();
      var r = box.getBoundingClientRect();
      zoom(event.deltaY < 0 ? 1.25 : 0.8, event.clientX - r.left, event.clientY - r.top);
      readout(event.clientX, event.clientY);
    }, {passive: false});
    var drag = null;
    box.addEventListener('mousedown', function (event) {
      drag = [event.clientX - tx, event.clientY - ty];
      event.preventDefault();
    });
    window.addEventListener('mouseup', function () { drag = null; });
    box.addEventListener('mousemove', function (event) {
      if (drag) {
        tx = event.clientX - drag[0];
        ty = event.clientY - drag[1];
        clamp();
        place();
      }
      readout(event.clientX, event.clientY);
    });
    box.addEventListener('mouseleave', function () {
      last = null;
      $id('viewer-readout').textContent = '';
    });
    $id('viewer-show-stars').addEventListener('change', drawStars);
    $id('viewer-blink').addEventListener('click', blink);
  }

  return {start: start, show: show, hide: hide, key: key, skyAt: skyAt,
          state: function () { return {scale: scale, tx: tx, ty: ty, shown: shown && shown.index,
                                       before: before && before.index, loaded: !!(shown && values[shown.id]),
                                       kept: Object.keys(values).length,
                                       stars: $id('viewer-stars').drawn || 0}; }};
}());
