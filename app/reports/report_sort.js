// The report page's one script: sorts the rows of the table's body by the header clicked (again:
// the other way), by each cell's data-sort; "#sort=N" or "#sort=N-desc" in the address sorts by
// column N when the page opens. The page's policy lets only these bytes run, by their SHA-256.
(function () {
  var table = document.getElementById('groups');
  if (!table) return;
  var heads = table.tHead.rows[0].cells;
  function sortBy(column, descending) {
    var body = table.tBodies[0];
    var rows = Array.prototype.slice.call(body.rows);
    var numeric = heads[column].getAttribute('data-type') === 'num';
    rows.sort(function (a, b) {
      var x = a.cells[column].getAttribute('data-sort'), y = b.cells[column].getAttribute('data-sort');
      var order = numeric ? Number(x) - Number(y) : (x < y ? -1 : x > y ? 1 : 0);
      return descending ? -order : order;
    });
    rows.forEach(function (row) { body.appendChild(row); });
    for (var i = 0; i < heads.length; i++) heads[i].removeAttribute('aria-sort');
    heads[column].setAttribute('aria-sort', descending ? 'descending' : 'ascending');
  }
  Array.prototype.forEach.call(heads, function (head, column) {
    head.addEventListener('click', function () {
      sortBy(column, head.getAttribute('aria-sort') === 'ascending');
    });
  });
  var asked = /^#sort=(\d+)(-desc)?$/.exec(location.hash);
  if (asked && Number(asked[1]) < heads.length) sortBy(Number(asked[1]), !!asked[2]);
})();
